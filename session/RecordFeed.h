#pragma once
// The window's words in the record: the operations' names as rows give them, and the box about
// a row that cannot be written.

#include <QString>

struct AppendResult;

// The box a row that cannot be written asks for: the file and why, in the window's words with
// the system's own behind them.
QString recordFailureBox(const AppendResult& failure);

// The operations as the record names them: their buttons' captions.
namespace RecordedOperation {
inline const QString kCheck = QStringLiteral("接続確認");
inline const QString kSettingsRead = QStringLiteral("設定読出し");
inline const QString kFsRewrite = QStringLiteral("設定書換え");
inline const QString kZeroCalibration = QStringLiteral("ゼロ校正");
inline const QString kLoadCalibration = QStringLiteral("荷重校正");
}  // namespace RecordedOperation
