#pragma once
// Every text the device operations show, in one table: the status line's texts and the boxes'.
// They are the window's documented texts to the byte: some end in a blank behind the dots, which
// belongs to the text and is part of the name here ("...Blank").

#include <QString>

namespace Texts {

// The status line before the first operation.
inline const QString kChoosePort = QStringLiteral("COM番号を選んで接続確認して下さい");

// Shared by several operations.
inline const QString kFrequencyReadError = QStringLiteral("計測周波数の読出しエラーです ...");
inline const QString kFsReadError = QStringLiteral("FS表示値の読出しエラーです ...");
inline const QString kServiceOnError = QStringLiteral("コマンドエラー(1) ...");        // zero cal.
inline const QString kServiceOnErrorBlank = QStringLiteral("コマンドエラー(1) ... ");  // load cal.

// Connection check and settings read.
inline const QString kFatalComponent = QStringLiteral("致命的なエラーです:TCommPortDriver");
inline const QString kPortNotOpened = QStringLiteral("COMポートが開けません ...");
inline const QString kUnitError = QStringLiteral("QM7 ユニット 接続エラー");
inline const QString kUnitNotConfirmed = QStringLiteral("QM7 ユニットが確認できません");
inline const QString kConnectedBlank = QStringLiteral("QM7 ユニット接続確認できました : ");
inline const QString kSettingsRead = QStringLiteral("設定読出し完了 ...");

// FS rewrite.
inline const QString kEnterFsValue = QStringLiteral("ＦＳ表示値に値を入力してください");
inline const QString kFsTooLarge = QStringLiteral("ＦＳ表示値が大きすぎます ...");
inline const QString kFsTooSmall = QStringLiteral("ＦＳ表示値が小さすぎます ...");
inline const QString kWriteServiceOnError = QStringLiteral("書込みコマンドエラー(1) ...");
inline const QString kWriteError = QStringLiteral("書込みコマンドエラー(2) ...");
inline const QString kRewritten = QStringLiteral("設定書き換え完了 ...");

// Zero calibration.
inline const QString kZeroStartedBlank = QStringLiteral("ゼロ校正開始 ... ");
inline const QString kZeroDone = QStringLiteral("ゼロ校正完了 ...");
inline const QString kZeroFailedBlank = QStringLiteral("ゼロ校正エラー ... ");  // + the reply

// Load calibration.
inline const QString kLoadTooLong = QStringLiteral("荷重校正値は '６桁' にしてください ...");
inline const QString kLoadNotANumber = QStringLiteral("荷重校正値が正しくありません ...");
inline const QString kLoadBelowTenth =
    QStringLiteral("校正時の荷重値はＦＳ荷重値の1/10以上にしてください ...");
inline const QString kLoadAboveFs =
    QStringLiteral("校正時の荷重値はＦＳ荷重値を越えない値にしてください ...");
inline const QString kLoadStartedBlank = QStringLiteral("荷重校正開始 ... ");
inline const QString kLoadDoneBlank = QStringLiteral("荷重校正完了 ... ");
inline const QString kLoadFailedBlank = QStringLiteral("荷重校正エラー ... ");  // + the reply

}  // namespace Texts
