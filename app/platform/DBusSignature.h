#pragma once
// What a D-Bus peer sends is read only once its whole signature is the one its interface names.
// QtDBus checks a reply's outer type at most, and reading a wrong inner type through
// QDBusArgument reads past what is there: a peer that breaks its interface could crash us. A
// wrong answer or signal is ignored and said once per peer and kind, so a peer that keeps
// answering wrongly does not fill the log.
#include <QDBusMessage>
#include <QString>
#include <QVariant>

namespace quorvin::platform {

// True when `message` is a reply or signal whose arguments have exactly the signature `expected`
// ("" for none). An error reply is false without a word (its caller knows what an error means);
// any other signature is false and reported once for this peer and kind.
bool carriesSignature(const QDBusMessage& message, const char* expected, const char* peer, const char* kind);

// The D-Bus signature of one value as QtDBus hands it over: a basic value, a variant ("v"), or a
// container still to be read (a QDBusArgument); empty when it is none of these.
QString signatureOf(const QVariant& value);

// True when `value`, taken from inside a variant, has the signature `expected`; else false and
// reported once for this peer and kind.
bool valueCarries(const QVariant& value, const char* expected, const char* peer, const char* kind);

// Reports, once for this peer and kind, that `peer` sent `received` where `expected` belongs.
void reportWrongSignature(const char* peer, const char* kind, const QString& received, const char* expected);

}  // namespace quorvin::platform
