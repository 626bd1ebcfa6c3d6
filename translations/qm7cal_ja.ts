<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name>Batch</name>
    <message>
        <source>standard output cannot be written (%1); the run goes on</source>
        <translation>標準出力に書込めません (%1)。実行は続けます</translation>
    </message>
</context>
<context>
    <name>CPDrv</name>
    <message>
        <source>note</source>
        <translation>注意</translation>
    </message>
    <message>
        <source>dangling port-map link %1 -&gt; %2</source>
        <translation>ポート割当てのリンク %1 の指す先 %2 がありません</translation>
    </message>
    <message>
        <source>cannot open</source>
        <translation>開けません</translation>
    </message>
    <message>
        <source>device removed</source>
        <translation>デバイスが取り外されました</translation>
    </message>
    <message>
        <source>hang-up</source>
        <translation>相手側が回線を切りました (ハングアップ)</translation>
    </message>
    <message>
        <source>line lost</source>
        <translation>回線が使えなくなりました</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>--report: rows written after %1 are in %2; this report leaves them out (--record %2 reports them)</source>
        <translation>--report: %1 のあとに書かれた行は %2 にあり、この報告書には含まれません (--record %2 で報告できます)</translation>
    </message>
    <message>
        <source>--report takes --record, --out, --from, --to, --all, --customer, --detail and --replace, not %1</source>
        <translation>--report と共に使えるのは --record, --out, --from, --to, --all, --customer, --detail, --replace です。%1 は使えません</translation>
    </message>
    <message>
        <source>With --report: replace the file at the output path if there is one; without it an existing file is left as it is and no report is made.</source>
        <translation>--report と共に: 出力先にファイルがあれば置き換えます。指定しなければ、既存のファイルはそのまま残し、報告書を作りません。</translation>
    </message>
    <message>
        <source>Serial devices:
</source>
        <translation>シリアルデバイス:
</translation>
    </message>
    <message>
        <source>  none found
</source>
        <translation>  見つかりません
</translation>
    </message>
    <message>
        <source>by-id: %1</source>
        <translation>by-id: %1</translation>
    </message>
    <message>
        <source>description: %1</source>
        <translation>説明: %1</translation>
    </message>
    <message>
        <source>maker: %1</source>
        <translation>メーカー: %1</translation>
    </message>
    <message>
        <source>USB vendor:product: %1:%2</source>
        <translation>USB ベンダー ID:製品 ID: %1:%2</translation>
    </message>
    <message>
        <source>serial number: %1</source>
        <translation>シリアル番号: %1</translation>
    </message>
    <message>
        <source>does not exist</source>
        <translation>存在しません</translation>
    </message>
    <message>
        <source>link to %1</source>
        <translation>%1 へのリンク</translation>
    </message>
    <message>
        <source>dangling link to %1, which does not exist</source>
        <translation>%1 へのリンク (リンク先が存在しません)</translation>
    </message>
    <message>
        <source>not a link</source>
        <translation>リンクではありません</translation>
    </message>
    <message>
        <source>--map: %1 is not a port; ports are COM1 to COM21</source>
        <translation>--map: %1 はポートではありません。ポートは COM1 から COM21 です</translation>
    </message>
    <message>
        <source>--map takes a port and a device: --map COMn DEVICE</source>
        <translation>--map にはポートとデバイスを指定してください: --map COMn DEVICE</translation>
    </message>
    <message>
        <source>--map: %1</source>
        <translation>--map: %1</translation>
    </message>
    <message>
        <source>--unmap: %1 is not a port; ports are COM1 to COM21</source>
        <translation>--unmap: %1 はポートではありません。ポートは COM1 から COM21 です</translation>
    </message>
    <message>
        <source>--unmap: %1</source>
        <translation>--unmap: %1</translation>
    </message>
    <message>
        <source>COM%1: link removed; it is %2 again
</source>
        <translation>COM%1: リンクを削除しました。このポートは再び %2 を開きます
</translation>
    </message>
    <message>
        <source>Show this help.</source>
        <translation>このヘルプを表示します。</translation>
    </message>
    <message>
        <source>Show the version.</source>
        <translation>バージョンを表示します。</translation>
    </message>
    <message>
        <source>List the serial devices and the device each of COM1 to COM21 opens.</source>
        <translation>シリアルデバイスと、COM1 から COM21 のそれぞれが開くデバイスを一覧表示します。</translation>
    </message>
    <message>
        <source>Remove port COMn&apos;s link: it opens /dev/ttyS&lt;n-1&gt; again.</source>
        <translation>ポート COMn のリンクを削除します。ポートは再び /dev/ttyS&lt;n-1&gt; を開きます。</translation>
    </message>
    <message>
        <source>Check that the record FILE (else the record in use) is as the tool wrote it: the first row changed, removed or inserted (exit 1), or how many rows are intact (exit 0).</source>
        <translation>記録ファイル FILE (省略時は使用中の記録) が、本ツールが書込んだとおりかを確認します。変更・削除・挿入された最初の行 (終了コード 1)、または改変のない行の数 (終了コード 0) を表示します。</translation>
    </message>
    <message>
        <source>Keep no record in this run.</source>
        <translation>今回の実行では記録を残しません。</translation>
    </message>
    <message>
        <source>The unit&apos;s serial or asset number, in every row of the record; given while a copy runs, that copy takes it for its next operation.</source>
        <translation>ユニットのシリアル番号または資産番号。記録の各行に入ります。QM7_Cal が起動中のときは、起動中の QM7_Cal が次の操作から使います。</translation>
    </message>
    <message>
        <source>The reference load and its certificate, in every row of the record.</source>
        <translation>基準荷重とその証明書。記録の各行に入ります。</translation>
    </message>
    <message>
        <source>Write the calibration report of unit ID from the record (--record FILE, else the record in use) as a PDF, QM7_Cal-&lt;unit&gt;-&lt;date&gt;.pdf in the current folder or --out FILE, and print its path.</source>
        <translation>ユニット ID の校正報告書を記録 (--record FILE、省略時は使用中の記録) から PDF で作成し、そのパスを表示します。ファイルはカレントフォルダの QM7_Cal-&lt;unit&gt;-&lt;date&gt;.pdf、または --out FILE です。</translation>
    </message>
    <message>
        <source>The file --report writes.</source>
        <translation>--report が書込むファイル。</translation>
    </message>
    <message>
        <source>The steps, comma-separated, run after a connection check and up to the first that fails: check, read, fs=VALUE, zero, load=VALUE (VALUE as if typed into the window&apos;s box). One line per step on standard output: the step and the window&apos;s status text; a box&apos;s text goes to standard error.</source>
        <translation>実行するステップ (カンマ区切り)。接続確認の後に、最初に失敗するステップまで実行します: check, read, fs=VALUE, zero, load=VALUE (VALUE はウィンドウの入力欄に入力するとおりに書きます)。標準出力にはステップごとに 1 行 (ステップとステータス欄の表示) を書き、メッセージボックスの文は標準エラー出力に書きます。</translation>
    </message>
    <message>
        <source>With --run: one JSON object per step and line.</source>
        <translation>--run と共に: ステップごとに JSON オブジェクトを 1 行ずつ書きます。</translation>
    </message>
    <message>
        <source>Open the window on this Qt platform: xcb is X11, also under Wayland (XWayland), where the window can place itself.</source>
        <translation>この Qt プラットフォームでウィンドウを開きます。xcb は X11 で、Wayland 上でも (XWayland 経由で) ウィンドウが自分の位置を決められます。</translation>
    </message>
    <message>
        <source>--record and --no-record: use one of them</source>
        <translation>--record と --no-record: どちらか一方を指定してください</translation>
    </message>
    <message>
        <source>--record takes a file name</source>
        <translation>--record にはファイル名を指定してください</translation>
    </message>
    <message>
        <source>--record: no such user as in %1</source>
        <translation>--record: %1 に書かれたユーザーは存在しません</translation>
    </message>
    <message>
        <source>--%1 takes a value</source>
        <translation>--%1 には値を指定してください</translation>
    </message>
    <message>
        <source>--verify-record checks one file, not %1</source>
        <translation>--verify-record: ファイルは 1 つだけ指定してください (指定されたのは %1)</translation>
    </message>
    <message>
        <source>--verify-record: no such user as in %1</source>
        <translation>--verify-record: %1 に書かれたユーザーは存在しません</translation>
    </message>
    <message>
        <source>--verify-record: no record is kept (settings or --no-record); name the file: --verify-record FILE</source>
        <translation>--verify-record: 記録を残さない設定です (設定ファイルまたは --no-record)。ファイルを指定してください: --verify-record FILE</translation>
    </message>
    <message>
        <source>%1: the rows written since are in %2
</source>
        <translation>%1: その後に書込まれた行は %2 にあります
</translation>
    </message>
    <message>
        <source>unexpected argument: %1</source>
        <translation>不要な引数です: %1</translation>
    </message>
    <message>
        <source>--report: no record is kept (settings); name the file: --report ID --record FILE</source>
        <translation>--report: 記録を残さない設定です (設定ファイル)。ファイルを指定してください: --report ID --record FILE</translation>
    </message>
    <message>
        <source>--run: %1 takes no value</source>
        <translation>--run: %1 には値を付けません</translation>
    </message>
    <message>
        <source>--run: %1 takes a value: %1=VALUE</source>
        <translation>--run: %1 には値を付けてください: %1=VALUE</translation>
    </message>
    <message>
        <source>--run: an empty step (two commas, or one at an end)</source>
        <translation>--run: 空のステップがあります (カンマが 2 つ続くか、末尾にあります)</translation>
    </message>
    <message>
        <source>--run: unknown step %1; the steps are check, read, fs=VALUE, zero, load=VALUE</source>
        <translation>--run: 不明なステップ %1 です。ステップは check, read, fs=VALUE, zero, load=VALUE です</translation>
    </message>
    <message>
        <source>--run takes --port, --json, --record, --no-record, --unit, --reference and -platform, not %1</source>
        <translation>--run と共に使えるのは --port, --json, --record, --no-record, --unit, --reference, -platform です。%1 は使えません</translation>
    </message>
    <message>
        <source>--run needs --port COMn</source>
        <translation>--run には --port COMn が必要です</translation>
    </message>
    <message>
        <source>--port goes with --run STEPS</source>
        <translation>--port は --run STEPS と共に使います</translation>
    </message>
    <message>
        <source>--run takes steps: check, read, fs=VALUE, zero, load=VALUE</source>
        <translation>--run にはステップを指定してください: check, read, fs=VALUE, zero, load=VALUE</translation>
    </message>
    <message>
        <source>--run: %1 steps; a run takes at most %2</source>
        <translation>--run: ステップが %1 個あります。1 回の実行で指定できるのは %2 個までです</translation>
    </message>
    <message>
        <source>use one option at a time, not %1</source>
        <translation>オプションは一度に 1 つだけ指定してください (指定されたのは %1)</translation>
    </message>
    <message>
        <source>%1 (see QM7_Cal --help)</source>
        <translation>%1 (QM7_Cal --help を参照)</translation>
    </message>
    <message>
        <source>--map: %1; --force maps it all the same</source>
        <translation>--map: %1。--force を付ければそれでも割り当てます</translation>
    </message>
    <message>
        <source>Make port COMn open DEVICE, a terminal device such as /dev/ttyUSB0 (its /dev/serial/by-id name is written where it has one).</source>
        <translation>ポート COMn が端末デバイス DEVICE (/dev/ttyUSB0 など) を開くようにします。/dev/serial/by-id に DEVICE の名前があれば、リンクにはその名前を書きます。</translation>
    </message>
    <message>
        <source>With --map: map a character device that is not known as a terminal device.</source>
        <translation>--map と共に: 端末デバイスとして登録されていないキャラクタデバイスも割り当てます。</translation>
    </message>
    <message>
        <source>With --report: the first day it covers (YYYY-MM-DD). Without --from, --to and --all the report covers the day of the unit&apos;s last successful zero or load calibration.</source>
        <translation>--report と共に: 報告書の対象とする最初の日 (YYYY-MM-DD)。--from、--to、--all のどれもないときは、ユニットの最後に成功したゼロ校正または荷重校正の日が対象です。</translation>
    </message>
    <message>
        <source>With --report: the last day it covers (YYYY-MM-DD).</source>
        <translation>--report と共に: 報告書の対象とする最後の日 (YYYY-MM-DD)。</translation>
    </message>
    <message>
        <source>With --report: the unit&apos;s whole history.</source>
        <translation>--report と共に: ユニットの全履歴を対象にします。</translation>
    </message>
    <message>
        <source>With --report: the customer the report names.</source>
        <translation>--report と共に: 報告書に記載する顧客。</translation>
    </message>
    <message>
        <source>With --report: every settings read and connection check on a line of its own instead of one line per run of them.</source>
        <translation>--report と共に: 設定読出しと接続確認を、連続したものを 1 行にまとめず、1 回ごとに 1 行で示します。</translation>
    </message>
    <message>
        <source>Run --run&apos;s steps without the window on port COMn (COM1 to COM21), or on the serial device at the path DEVICE (/dev/ttyUSB0, /dev/serial/by-id/...).</source>
        <translation>--run のステップを、ウィンドウを開かずにポート COMn (COM1 から COM21)、またはパス DEVICE のシリアルデバイス (/dev/ttyUSB0、/dev/serial/by-id/... など) で実行します。</translation>
    </message>
    <message>
        <source>Usage: %1 [options]</source>
        <translation>使い方: %1 [オプション]</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>オプション:</translation>
    </message>
    <message>
        <source>--all and --from or --to: use one of them</source>
        <translation>--all と --from または --to: どちらか一方を指定してください</translation>
    </message>
    <message>
        <source>--%1: %2 is not a date; give it as YYYY-MM-DD</source>
        <translation>--%1: %2 は日付ではありません。YYYY-MM-DD の形で指定してください</translation>
    </message>
    <message>
        <source>--from %1 is after --to %2: no day lies between them</source>
        <translation>--from %1 が --to %2 より後です。対象となる日がありません</translation>
    </message>
    <message>
        <source>--customer: %1</source>
        <translation>--customer: %1</translation>
    </message>
    <message>
        <source>--port: the device path: %1</source>
        <translation>--port: このデバイスのパスは使えません: %1</translation>
    </message>
    <message>
        <source>--port: %1 is not a port; ports are COM1 to COM21 or a device&apos;s path such as /dev/ttyUSB0</source>
        <translation>--port: %1 はポートではありません。ポートは COM1 から COM21、または /dev/ttyUSB0 のようなデバイスのパスです</translation>
    </message>
    <message>
        <source>--force goes with --map</source>
        <translation>--force は --map と共に使います</translation>
    </message>
    <message>
        <source>--%1 goes with --report</source>
        <translation>--%1 は --report と共に使います</translation>
    </message>
    <message>
        <source>Port map (%1; COMn without a link is %2):
</source>
        <translation>ポート割当て (%1。リンクのない COMn は %2 を開きます):
</translation>
    </message>
    <message>
        <source>Configures and calibrates a QM7 load-measuring unit on a serial line.
Without options it opens its window.

Exit codes of --run:
  0         every step done
  1         the unit failed a step (no reply, refused, not a QM7, line lost)
  2         bad usage
  3         the port could not be opened
  4         an entry was refused before anything was sent
  5         every step done, but output or a record row could not be written
  129, 130, 143
            SIGHUP, SIGINT, SIGTERM: the run ended as the quit button ends it</source>
        <translation>シリアル回線でつないだ QM7 荷重計測ユニットの設定と校正を行います。
オプションを付けずに起動するとウィンドウを開きます。

--run の終了コード:
  0         すべてのステップが完了した
  1         ステップが失敗した (無応答、拒否、QM7 でない、回線切断)
  2         使い方が誤っている
  3         ポートを開けなかった
  4         送信前に入力値が拒否された
  5         すべてのステップが完了したが、出力または記録の行を書込めなかった
  129, 130, 143
            SIGHUP, SIGINT, SIGTERM: 終了ボタンと同じように実行を終えた</translation>
    </message>
    <message>
        <source>Keep the calibration record in FILE instead of %1.</source>
        <translation>校正の記録を %1 ではなく FILE に残します。</translation>
    </message>
    <message>
        <source>Open the window on this Qt platform: windows, the only one this build has.</source>
        <translation>この Qt プラットフォームでウィンドウを開きます。このビルドにあるのは windows だけです。</translation>
    </message>
    <message>
        <source>Run --run&apos;s steps without the window on port COMn (COM1 to COM21).</source>
        <translation>--run のステップを、ウィンドウを開かずにポート COMn (COM1 から COM21) で実行します。</translation>
    </message>
    <message>
        <source>--port: %1 is not a port; ports are COM1 to COM21</source>
        <translation>--port: %1 はポートではありません。ポートは COM1 から COM21 です</translation>
    </message>
    <message>
        <source>Not on Windows: port COMn is the system&apos;s own COMn.</source>
        <translation>Windows では使いません (ポート COMn はシステムの COMn そのものです)。</translation>
    </message>
    <message>
        <source>Ports (each COMn is the system&apos;s own \\.\COMn):
</source>
        <translation>ポート (各 COMn はシステムのポート \\.\COMn です):
</translation>
    </message>
</context>
<context>
    <name>DevicePath</name>
    <message>
        <source>%1 is a folder, not a serial device</source>
        <translation>%1 はフォルダで、シリアルデバイスではありません</translation>
    </message>
    <message>
        <source>%1 is a FIFO, not a serial device</source>
        <translation>%1 は FIFO で、シリアルデバイスではありません</translation>
    </message>
    <message>
        <source>%1 is a regular file, not a serial device</source>
        <translation>%1 は通常のファイルで、シリアルデバイスではありません</translation>
    </message>
    <message>
        <source>%1 is a socket, not a serial device</source>
        <translation>%1 はソケットで、シリアルデバイスではありません</translation>
    </message>
    <message>
        <source>%1 is a block device, not a serial device</source>
        <translation>%1 はブロックデバイスで、シリアルデバイスではありません</translation>
    </message>
    <message>
        <source>%1 is not a serial device</source>
        <translation>%1 はシリアルデバイスではありません</translation>
    </message>
    <message>
        <source>%1 is a character device (%2:%3) but no terminal, so no serial port</source>
        <translation>%1 はキャラクタデバイス (%2:%3) ですが端末ではないため、シリアルポートではありません</translation>
    </message>
    <message>
        <source>cannot tell whether %1 is a terminal: /proc/tty/drivers cannot be read</source>
        <translation>%1 が端末かどうか判断できません: /proc/tty/drivers を読めません</translation>
    </message>
    <message>
        <source>the link %1 belongs to %2, neither you nor root; not followed</source>
        <translation>リンク %1 の所有者は %2 で、本人でも root でもないため、辿りません</translation>
    </message>
    <message>
        <source>%1 belongs to %2, neither you nor root; not opened</source>
        <translation>%1 の所有者は %2 で、本人でも root でもないため、開きません</translation>
    </message>
    <message>
        <source>%1 is no serial port; on Windows they are COMn</source>
        <translation>%1 はシリアルポートではありません。Windows のシリアルポートは COMn です</translation>
    </message>
</context>
<context>
    <name>Guard</name>
    <message>
        <source>no private directory for the single-instance guard; running unguarded</source>
        <translation>二重起動防止用の専用ディレクトリがありません。二重起動を防止せずに動作します</translation>
    </message>
    <message>
        <source>%1; running unguarded</source>
        <translation>%1。二重起動を防止せずに動作します</translation>
    </message>
</context>
<context>
    <name>HandOver</name>
    <message>
        <source>unit %1 and reference %2 handed to the running copy, process %3</source>
        <translation>ユニット %1 と基準荷重 %2 を起動中の QM7_Cal (プロセス %3) に引き継ぎました</translation>
    </message>
    <message>
        <source>unit %1 handed to the running copy, process %2</source>
        <translation>ユニット %1 を起動中の QM7_Cal (プロセス %2) に引き継ぎました</translation>
    </message>
    <message>
        <source>reference %1 handed to the running copy, process %2</source>
        <translation>基準荷重 %1 を起動中の QM7_Cal (プロセス %2) に引き継ぎました</translation>
    </message>
    <message>
        <source>the running copy did not take the hand-over: %1</source>
        <translation>起動中の QM7_Cal は引き継ぎを受け付けませんでした: %1</translation>
    </message>
    <message>
        <source>a copy is running but did not answer the hand-over (another user&apos;s copy, or a copy that does not respond); nothing was handed over</source>
        <translation>QM7_Cal が起動中ですが、引き継ぎに応答しませんでした (別のユーザーの QM7_Cal か、応答しない QM7_Cal です)。何も引き継いでいません</translation>
    </message>
    <message>
        <source>not a unit or reference: %1</source>
        <translation>ユニットでも基準荷重でもありません: %1</translation>
    </message>
    <message>
        <source>no unit or reference was named</source>
        <translation>ユニットも基準荷重も指定されていません</translation>
    </message>
    <message>
        <source>unit cleared in the running copy, process %1: its rows name no unit</source>
        <translation>起動中の QM7_Cal (プロセス %1) のユニットを消去しました。以後の行にはユニットが入りません</translation>
    </message>
    <message>
        <source>reference cleared in the running copy, process %1: its rows name no reference</source>
        <translation>起動中の QM7_Cal (プロセス %1) の基準荷重を消去しました。以後の行には基準荷重が入りません</translation>
    </message>
</context>
<context>
    <name>KeptLabels</name>
    <message>
        <source>cannot read: %1</source>
        <translation>読めません: %1</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>フォルダです</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>通常のファイルではありません</translation>
    </message>
    <message>
        <source>it is a symbolic link, which is never followed</source>
        <translation>シンボリックリンクです。リンクは辿りません</translation>
    </message>
    <message>
        <source>larger than %1 bytes</source>
        <translation>%1 バイトを越えています</translation>
    </message>
    <message>
        <source>cannot read: it changed while read</source>
        <translation>読めません: 読込み中に変更されました</translation>
    </message>
    <message>
        <source>the kept unit and reference %1: %2; ignored, and replaced by a file only you may read and write when the unit or reference next changes</source>
        <translation>保存されたユニットと基準荷重 %1: %2。このファイルは使わず、次にユニットか基準荷重が変わったときに、本人だけが読み書きできるファイルに置き換えます</translation>
    </message>
    <message>
        <source>the kept unit and reference %1: %2; ignored and left as it is: the unit and reference are not kept across restarts while it stands</source>
        <translation>保存されたユニットと基準荷重 %1: %2。このファイルは使わず、そのままにします。このファイルがある間、ユニットと基準荷重は次の起動に引き継がれません</translation>
    </message>
    <message>
        <source>line %1: not a line this tool writes</source>
        <translation>%1 行目: 本ツールが書く行ではありません</translation>
    </message>
    <message>
        <source>line %1: %2: %3</source>
        <translation>%1 行目: %2: %3</translation>
    </message>
</context>
<context>
    <name>Labels</name>
    <message>
        <source>not valid UTF-8</source>
        <translation>正しい UTF-8 ではありません</translation>
    </message>
    <message>
        <source>character %1 is U+%2, a control or formatting character</source>
        <translation>%1 文字目が U+%2 (制御文字または書式文字) です</translation>
    </message>
    <message>
        <source>%1 characters; at most %2</source>
        <translation>%1 文字あります。%2 文字までにしてください</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>cannot open the window</source>
        <translation>ウィンドウを開けません</translation>
    </message>
</context>
<context>
    <name>PortClaim</name>
    <message>
        <source>%1 (add the user to the %2 group: sudo usermod -aG %2 $USER, then log in again)</source>
        <translation>%1 (sudo usermod -aG %2 $USER でユーザーを %2 グループに追加し、ログインし直してください)</translation>
    </message>
    <message>
        <source>another program</source>
        <translation>他のプログラム</translation>
    </message>
    <message>
        <source>process %1</source>
        <translation>プロセス %1</translation>
    </message>
    <message>
        <source>stale lock file %1 (process %2, gone) could not be replaced: %3; an administrator may remove it</source>
        <translation>古いロックファイル %1 (プロセス %2 は終了済み) を置き換えられません: %3。管理者に削除を依頼してください</translation>
    </message>
    <message>
        <source>held by another program (lock file %1 names no process)</source>
        <translation>他のプログラムが使用中です (ロックファイル %1 にプロセスの記載がありません)</translation>
    </message>
    <message>
        <source>held by process %1 (lock file %2)</source>
        <translation>プロセス %1 が使用中です (ロックファイル %2)</translation>
    </message>
    <message>
        <source>%1 (held by another program in exclusive mode)</source>
        <translation>%1 (他のプログラムが排他モードで使用中です)</translation>
    </message>
    <message>
        <source>%1 (held by process %2 in exclusive mode)</source>
        <translation>%1 (プロセス %2 が排他モードで使用中です)</translation>
    </message>
    <message>
        <source>not a serial device</source>
        <translation>シリアルデバイスではありません</translation>
    </message>
    <message>
        <source>held by %1 in exclusive mode (TIOCEXCL)</source>
        <translation>%1 が排他モードで使用中です (TIOCEXCL)</translation>
    </message>
    <message>
        <source>held by another program (flock)</source>
        <translation>他のプログラムが使用中です (flock)</translation>
    </message>
    <message>
        <source>%1; the port is held by flock meanwhile</source>
        <translation>%1。その間ポートは flock で確保しています</translation>
    </message>
    <message>
        <source>held by another copy of QM7_Cal</source>
        <translation>別の QM7_Cal が使用中です</translation>
    </message>
    <message>
        <source>held by another copy of QM7_Cal (another user&apos;s)</source>
        <translation>他のユーザーの QM7_Cal が使用中です</translation>
    </message>
</context>
<context>
    <name>PortMap</name>
    <message>
        <source>COM%1 has no link in %2</source>
        <translation>%2 に COM%1 のリンクはありません</translation>
    </message>
    <message>
        <source>on Windows COMn is the system&apos;s own port; there is no map to change</source>
        <translation>Windows では COMn はシステムのポートそのもので、変更できるポート割当てはありません</translation>
    </message>
    <message>
        <source>%1: not a character device</source>
        <translation>%1 はキャラクタデバイスではありません</translation>
    </message>
    <message>
        <source>%1: not a link; left alone</source>
        <translation>%1 はリンクではありません。そのままにします</translation>
    </message>
    <message>
        <source>%1: cannot create the folder</source>
        <translation>フォルダ %1 を作成できません</translation>
    </message>
</context>
<context>
    <name>QCommandLineParser</name>
    <message>
        <source>Usage: %1</source>
        <translation>使い方: %1</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>オプション:</translation>
    </message>
    <message>
        <source>Arguments:</source>
        <translation>引数:</translation>
    </message>
    <message>
        <source>[options]</source>
        <translation>[オプション]</translation>
    </message>
    <message>
        <source>Unknown option &apos;%1&apos;.</source>
        <translation>不明なオプション &apos;%1&apos;</translation>
    </message>
    <message>
        <source>Unknown options: %1.</source>
        <translation>不明なオプション: %1</translation>
    </message>
    <message>
        <source>Missing value after &apos;%1&apos;.</source>
        <translation>&apos;%1&apos; の後に値がありません</translation>
    </message>
    <message>
        <source>Unexpected value after &apos;%1&apos;.</source>
        <translation>&apos;%1&apos; の後に不要な値があります</translation>
    </message>
</context>
<context>
    <name>RecordWriter</name>
    <message>
        <source>written before rows stated their kind and outcome and left as it is; the record goes on in %1</source>
        <translation>行が種類と結果を記す前の形で書かれたため、そのままにします。記録は %1 に続けます</translation>
    </message>
    <message>
        <source>record %1: %2</source>
        <translation>記録 %1: %2</translation>
    </message>
    <message>
        <source>the file is a link (owner %1), which is never followed</source>
        <translation>ファイルがリンクです (所有者 %1)。リンクは辿りません</translation>
    </message>
    <message>
        <source>folder %1 is a link of %2, neither this user nor root; not followed</source>
        <translation>フォルダ %1 は %2 (このユーザーでも root でもない) のリンクです。辿りません</translation>
    </message>
    <message>
        <source>%1: %2 is %3 owned by %4: ask %4 or the lab to run chmod g+w %5</source>
        <translation>%1: %2 は %3 で、所有者は %4 です。%4 またはラボの管理者に chmod g+w %5 の実行を依頼してください</translation>
    </message>
    <message>
        <source>cannot write: %1; row not recorded: %2</source>
        <translation>書込めません: %1。記録されなかった行: %2</translation>
    </message>
    <message>
        <source>written without a hash column (or no record) and left as it is; the record goes on in %1</source>
        <translation>ハッシュ列のない形式で書かれている (または記録ではない) ため、そのままにします。記録は %1 に続けます</translation>
    </message>
    <message>
        <source>the last run ended inside a change of the unit: the row of %1 says %2 was about to be sent; no row tells how it ended</source>
        <translation>前回の実行は、ユニットの設定や校正を変更する操作の途中で終了しました。%1 の行によると %2 を送信する直前でしたが、どう終わったかを示す行はありません</translation>
    </message>
    <message>
        <source>%1 row(s) not written: the file did not answer within %2 s</source>
        <translation>%1 行を書込めませんでした。ファイルが %2 秒以内に応答しませんでした</translation>
    </message>
    <message>
        <source>row not recorded: %1</source>
        <translation>記録されなかった行: %1</translation>
    </message>
</context>
<context>
    <name>ReportCommand</name>
    <message>
        <source>%1 is there already and is left as it is; --replace replaces it</source>
        <translation>%1 はすでにあるため、そのまま残します。置き換えるには --replace を指定してください</translation>
    </message>
    <message>
        <source>--report: %1</source>
        <translation>--report: %1</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>%1 を読めません: %2</translation>
    </message>
    <message>
        <source>no rows of unit &quot;%1&quot; in %2, so no report is made</source>
        <translation>%2 にユニット &quot;%1&quot; の行がないため、報告書は作成しません</translation>
    </message>
    <message>
        <source>--report: the unit ID &quot;%1&quot; cannot be a file name as it is; the report is named %2</source>
        <translation>--report: ユニット ID &quot;%1&quot; はそのままではファイル名にできないため、報告書の名前は %2 です</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>%1 に書込めません: %2</translation>
    </message>
    <message>
        <source>%1 does not verify, so no report is made: %2</source>
        <translation>%1 は検証に通らないため、報告書は作成しません: %2</translation>
    </message>
</context>
<context>
    <name>ReportDocument</name>
    <message>
        <source>cannot load the font %1 (package fonts-ipafont-gothic)</source>
        <translation>フォント %1 を読込めません (パッケージ fonts-ipafont-gothic)</translation>
    </message>
</context>
<context>
    <name>Selection</name>
    <message>
        <source>no rows of the unit on %1 in %2, so no report is made</source>
        <translation>記録 %2 には %1 のこのユニットの行がないため、報告書は作成しません</translation>
    </message>
    <message>
        <source>no rows of the unit in %1, so no report is made</source>
        <translation>記録 %1 にはこのユニットの行がないため、報告書は作成しません</translation>
    </message>
    <message>
        <source>no rows of the unit up to %1 in %2, so no report is made</source>
        <translation>記録 %2 には %1 までのこのユニットの行がないため、報告書は作成しません</translation>
    </message>
    <message>
        <source>no rows of the unit from %1 on in %2, so no report is made</source>
        <translation>記録 %2 には %1 以降のこのユニットの行がないため、報告書は作成しません</translation>
    </message>
    <message>
        <source>no rows of the unit from %1 to %2 in %3, so no report is made</source>
        <translation>記録 %3 には %1 から %2 までのこのユニットの行がないため、報告書は作成しません</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>unknown setting &quot;%1&quot; (record, unit, reference, ask_unit, lab, lab_address, accreditation, station, load_unit and authorised_by are known)</source>
        <translation>不明な設定 &quot;%1&quot; です (使える設定は record, unit, reference, ask_unit, lab, lab_address, accreditation, station, load_unit, authorised_by です)</translation>
    </message>
    <message>
        <source>cannot read: %1</source>
        <translation>読めません: %1</translation>
    </message>
    <message>
        <source>is a folder, not a file</source>
        <translation>ファイルではなくフォルダです</translation>
    </message>
    <message>
        <source>is not a regular file</source>
        <translation>通常のファイルではありません</translation>
    </message>
    <message>
        <source>larger than %1 bytes</source>
        <translation>%1 バイトを越えています</translation>
    </message>
    <message>
        <source>cannot read: it changed while read</source>
        <translation>読めません: 読込み中に変更されました</translation>
    </message>
    <message>
        <source>record: no such user as in %1</source>
        <translation>record: %1 に書かれたユーザーは存在しません</translation>
    </message>
    <message>
        <source>record: give an absolute path, ~/…, or off</source>
        <translation>record: 絶対パス、~/…、または off を指定してください</translation>
    </message>
    <message>
        <source>settings %1: %2; this file is ignored</source>
        <translation>設定 %1: %2。このファイルは使いません</translation>
    </message>
    <message>
        <source>not &quot;name = value&quot;</source>
        <translation>&quot;名前 = 値&quot; の形ではありません</translation>
    </message>
    <message>
        <source>%1 given twice</source>
        <translation>%1 が 2 回指定されています</translation>
    </message>
    <message>
        <source>ask_unit takes yes or no</source>
        <translation>ask_unit には yes か no を指定してください</translation>
    </message>
    <message>
        <source>%1: the value holds &quot; #&quot;, which reads as a comment: a comment goes on a line of its own</source>
        <translation>%1: 値に「 #」があり、コメントと読めます。コメントは独立した行に書いてください</translation>
    </message>
    <message>
        <source>settings %1: %2; no run starts while a settings file cannot be used</source>
        <translation>設定 %1: %2。使えない設定ファイルがある間は実行を始めません</translation>
    </message>
    <message>
        <source>line %1: %2</source>
        <translation>%1 行目: %2</translation>
    </message>
    <message>
        <source>settings %1: line %2: %3: %4</source>
        <translation>設定 %1: %2 行目: %3: %4</translation>
    </message>
</context>
<context>
    <name>SingleInstance</name>
    <message>
        <source>owned by another user</source>
        <translation>他のユーザーが所有しています</translation>
    </message>
    <message>
        <source>mode %1, not private</source>
        <translation>モード %1 で、本人専用ではありません</translation>
    </message>
    <message>
        <source>the guard&apos;s directory %1 cannot be used (%2)</source>
        <translation>二重起動防止用のディレクトリ %1 を使えません (%2)</translation>
    </message>
    <message>
        <source>no lock in %1 (%2)</source>
        <translation>%1 でロックを取れません (%2)</translation>
    </message>
    <message>
        <source>cannot write %1/%2 (%3)</source>
        <translation>%1/%2 に書込めません (%3)</translation>
    </message>
    <message>
        <source>moved the directory %1 aside to %2/%3</source>
        <translation>ディレクトリ %1 を %2/%3 に退避しました</translation>
    </message>
    <message>
        <source>socket path %1 is too long</source>
        <translation>ソケットのパス %1 が長すぎます</translation>
    </message>
    <message>
        <source>cannot listen on %1 (%2)</source>
        <translation>%1 で接続を待ち受けられません (%2)</translation>
    </message>
    <message>
        <source>it takes no hand-over</source>
        <translation>引き継ぎを受け付けていません</translation>
    </message>
    <message>
        <source>the request does not say how long its sender waits</source>
        <translation>要求に送り手の待ち時間が書かれていません</translation>
    </message>
    <message>
        <source>the request&apos;s time is not of this machine&apos;s clock</source>
        <translation>要求の時刻がこのマシンの時計のものではありません</translation>
    </message>
    <message>
        <source>the request came %1 ms too late: its sender no longer waits</source>
        <translation>要求が %1 ms 遅れて届きました。送り手はもう待っていません</translation>
    </message>
    <message>
        <source>no mutex %1 (%2)</source>
        <translation>ミューテックス %1 を作成できません (%2)</translation>
    </message>
</context>
<context>
    <name>SmallFile</name>
    <message>
        <source>a file is there already</source>
        <translation>ファイルがすでにあります</translation>
    </message>
    <message>
        <source>it belongs to %1, neither root nor the reader</source>
        <translation>所有者が %1 で、root でも読むユーザー本人でもありません</translation>
    </message>
    <message>
        <source>every user may write to it (%1)</source>
        <translation>すべてのユーザーが書込めます (%1)</translation>
    </message>
    <message>
        <source>its group (gid %1) may write to it (%2)</source>
        <translation>グループ (gid %1) が書込めます (%2)</translation>
    </message>
    <message>
        <source>the folder %1: %2</source>
        <translation>フォルダ %1: %2</translation>
    </message>
    <message>
        <source>it is a symbolic link, which is never written through</source>
        <translation>シンボリックリンクです。リンクを通して書込むことはしません</translation>
    </message>
    <message>
        <source>it belongs to %1 in a folder where only a file&apos;s owner may replace it</source>
        <translation>ファイルの所有者だけが置き換えられるフォルダにあり、所有者が %1 です</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>フォルダです</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>通常のファイルではありません</translation>
    </message>
    <message>
        <source>it belongs to %1, neither an administrator nor the reader</source>
        <translation>所有者が %1 で、管理者でも読むユーザー本人でもありません</translation>
    </message>
    <message>
        <source>it has no access list: every user may write to it</source>
        <translation>アクセス制御リストがないため、すべてのユーザーが書込めます</translation>
    </message>
    <message>
        <source>%1 may write to it</source>
        <translation>%1 が書込めます</translation>
    </message>
    <message>
        <source>it is a link (a reparse point), which is never written through</source>
        <translation>リンク (再解析ポイント) です。リンクを通して書込むことはしません</translation>
    </message>
</context>
<context>
    <name>TFormMain</name>
    <message>
        <source>Every failure is also written to standard error: %1.</source>
        <translation>エラーはすべて標準エラー出力にも書かれます: %1。</translation>
    </message>
</context>
<context>
    <name>Terminal</name>
    <message>
        <source>the session&apos;s log (journalctl --user, or ~/.xsession-errors)</source>
        <translation>セッションのログ (journalctl --user、または ~/.xsession-errors)</translation>
    </message>
</context>
<context>
    <name>UnitDialog</name>
    <message>
        <source>no ID was given</source>
        <translation>ID が入力されていません</translation>
    </message>
</context>
<context>
    <name>UnitRows</name>
    <message>
        <source>the record has no column &quot;%1&quot;</source>
        <translation>記録に列 &quot;%1&quot; がありません</translation>
    </message>
</context>
<context>
    <name>UnitSession</name>
    <message>
        <source>no reply within %1 ms</source>
        <translation>%1 ms 以内に応答がありません</translation>
    </message>
    <message>
        <source>%1: %2 of %3 bytes within %4 ms</source>
        <translation>%1: %4 ms 以内に届いたのは %3 バイト中 %2 バイトです</translation>
    </message>
    <message>
        <source>line closed during the wait</source>
        <translation>応答待ちの間に回線が閉じられました</translation>
    </message>
    <message>
        <source>not sent</source>
        <translation>送信していません</translation>
    </message>
</context>
<context>
    <name>Verify</name>
    <message>
        <source>line %1: not a row the tool writes (its kind, outcome or identified field)</source>
        <translation>%1 行目: 本ツールが書く行ではありません (kind、outcome または identified の列)</translation>
    </message>
    <message>
        <source>line %1: a row cut short by a crash, NUL bytes where the disk kept none of its end (not an edit)</source>
        <translation>%1 行目: クラッシュで途中までしか書かれず、ディスクに残らなかった末尾が NUL バイトの行です (改変ではありません)</translation>
    </message>
    <message>
        <source>line %1: a row cut short by a crash, NUL bytes where the disk kept none of its end and closed by the next run (not an edit)</source>
        <translation>%1 行目: クラッシュで途中までしか書かれず、ディスクに残らなかった末尾が NUL バイトのまま次の実行で閉じられた行です (改変ではありません)</translation>
    </message>
    <message>
        <source>cannot read: %1</source>
        <translation>読めません: %1</translation>
    </message>
    <message>
        <source>cannot read: nothing came within %1 s (a pipe or FIFO with no writer?)</source>
        <translation>読めません: %1 秒以内に何も届きませんでした (書込む側のいないパイプまたは FIFO ではありませんか?)</translation>
    </message>
    <message>
        <source>and %1 more notes like these</source>
        <translation>ほかに同様の注記が %1 件あります</translation>
    </message>
    <message>
        <source>line %1: a row cut short by a crash and closed by the next run (not an edit)</source>
        <translation>%1 行目: クラッシュで途中までしか書かれず、次の実行で閉じられた行です (改変ではありません)</translation>
    </message>
    <message>
        <source>line %1: a row cut short by a crash (not an edit)</source>
        <translation>%1 行目: クラッシュで途中までしか書かれなかった行です (改変ではありません)</translation>
    </message>
    <message>
        <source>lines %1 and %2: swapped</source>
        <translation>%1 行目と %2 行目: 入れ替えられています</translation>
    </message>
    <message>
        <source>line %1: inserted</source>
        <translation>%1 行目: 挿入されています</translation>
    </message>
    <message>
        <source>line %1: 1 row removed before it</source>
        <translation>%1 行目: この行の前で 1 行が削除されています</translation>
    </message>
    <message>
        <source>line %1: %2 rows removed before it</source>
        <translation>%1 行目: この行の前で %2 行が削除されています</translation>
    </message>
    <message>
        <source>line %1: inserted (its number %2 is an earlier row&apos;s)</source>
        <translation>%1 行目: 挿入されています (行番号 %2 は前にある行のものです)</translation>
    </message>
    <message>
        <source>line %1: changed (its fields, or the hash of the row before it)</source>
        <translation>%1 行目: 変更されています (この行の項目、または前の行のハッシュ)</translation>
    </message>
    <message>
        <source>line %1: not a row the tool writes (longer than any row)</source>
        <translation>%1 行目: 本ツールが書く行ではありません (どの行よりも長い)</translation>
    </message>
    <message>
        <source>line %1: a row whose line end a crash cut short (not an edit)</source>
        <translation>%1 行目: クラッシュで行末だけが書かれなかった行です (改変ではありません)</translation>
    </message>
    <message>
        <source>line %1: changed (no longer a whole row)</source>
        <translation>%1 行目: 変更されています (行として完全ではなくなっています)</translation>
    </message>
    <message>
        <source>line %1: not a row the tool writes (added, or a row changed)</source>
        <translation>%1 行目: 本ツールが書く行ではありません (追加されたか、行が変更されています)</translation>
    </message>
    <message>
        <source>1 row intact</source>
        <translation>1 行に改変はありません</translation>
    </message>
    <message>
        <source>%1 rows intact</source>
        <translation>%1 行に改変はありません</translation>
    </message>
    <message>
        <source>empty: no header, no rows</source>
        <translation>空です: 見出し行も行もありません</translation>
    </message>
    <message>
        <source>line 1: the header, cut short by a crash (not an edit)</source>
        <translation>1 行目: クラッシュで途中までしか書かれなかった見出し行です (改変ではありません)</translation>
    </message>
    <message>
        <source>written before rows carried a hash (no row and hash columns): nothing in it can be verified</source>
        <translation>行にハッシュが付く前の形式で書かれています (row 列と hash 列がありません)。検証できる内容はありません</translation>
    </message>
    <message>
        <source>not a record of QM7_Cal (its first line is not the record&apos;s header)</source>
        <translation>QM7_Cal の記録ではありません (1 行目が記録の見出し行ではありません)</translation>
    </message>
    <message>
        <source>line %1: an operation the tool died in (%2; %3 about to be sent, no row tells how it ended; not an edit)</source>
        <translation>%1 行目: 本ツールが途中で異常終了した操作です (%2。%3 を送信する直前で、どう終わったかを示す行はありません。改変ではありません)</translation>
    </message>
    <message>
        <source>line %1: a change still under way (%2; %3 about to be sent; %4 is held on this machine by a running program, whose row will tell how it ends; not an edit)</source>
        <translation>%1 行目: 実行中の変更操作です (%2。%3 を送信する直前です。%4 はこのマシンで実行中のプログラムが使用中で、どう終わったかはそのプログラムの行が示します。改変ではありません)</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>cannot load the window module %1 (%2)</source>
        <translation>ウィンドウのモジュール %1 を読込めません (%2)</translation>
    </message>
    <message>
        <source>the executable&apos;s folder is unknown</source>
        <translation>実行ファイルのフォルダーがわかりません</translation>
    </message>
    <message>
        <source>unit in force: %1</source>
        <translation>使用中のユニット: %1</translation>
    </message>
    <message>
        <source>reference in force: %1</source>
        <translation>使用中の基準荷重: %1</translation>
    </message>
    <message>
        <source>cannot keep the unit and reference in %1: %2</source>
        <translation>ユニットと基準荷重を %1 に保存できません: %2</translation>
    </message>
    <message>
        <source>its window is closing</source>
        <translation>ウィンドウを閉じているところです</translation>
    </message>
    <message>
        <source>unit in force: none</source>
        <translation>使用中のユニット: なし</translation>
    </message>
    <message>
        <source>reference in force: none</source>
        <translation>使用中の基準荷重: なし</translation>
    </message>
</context>
</TS>
