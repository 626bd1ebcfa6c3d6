#pragma once
// The operations' vocabulary, in one place: what each is (its kind), how it ended (its outcome),
// the names the record keeps for programs and the captions people read. The session, the window,
// verification and the report all take them from here.

#include <QString>
#include <optional>

enum class OperationKind { Check, Read, Fs, Zero, Load };

// How an operation ended, as its row states it. Died is no row's own: a reader's word for a row
// ahead of a change whose end never came.
enum class OperationOutcome { Done, UnitFailed, PortNotOpened, EntryRefused, Interrupted, Died };

// The record's stable English names: check, read, fs, zero, load.
QString kindName(OperationKind kind);
// The caption of its button, as the window and the record's operation column show it.
QString kindCaption(OperationKind kind);
// The same in English: "connection check", "settings read", ...
QString kindEnglishCaption(OperationKind kind);
std::optional<OperationKind> kindFromName(const QString& name);
std::optional<OperationKind> kindFromCaption(const QString& caption);

// done, unit_failed, port_not_opened, entry_refused, interrupted, died.
QString outcomeName(OperationOutcome outcome);
std::optional<OperationOutcome> outcomeFromName(const QString& name);

// The outcome column of a row written ahead of a change, before its outcome is known.
inline const QString kAheadOutcome = QStringLiteral("ahead");
// The identified column of a row whose own connection check identified the unit.
inline const QString kIdentifiedYes = QStringLiteral("yes");
