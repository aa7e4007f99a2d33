/*
 * Sends and closes desktop notifications on the session D-Bus through the freedesktop notification
 * service, keeping one entry in shown_ per caller key. Show records the summary first. It then
 * calls Notify asynchronously, passing the key's known id so that the service replaces the earlier
 * notification; the reply fills in the id. Withdraw marks the entry and closes it by id. When the
 * id has not arrived yet, the reply handler finishes the withdrawal. Showing reads only shown_, so
 * it answers the same with or without a bus.
 */
#include "ui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

bool BusAvailable() { return QDBusConnection::sessionBus().isConnected(); }

}  // namespace

TDesktopNotifier::TDesktopNotifier(QObject* parent) : QObject(parent) {}

void TDesktopNotifier::Show(const QString& key, const QString& summary, const QString& body, bool urgent) {
    // operator[] makes an entry with id 0 on a key's first Show; a later Show reuses it, so its id
    // becomes the replaces_id of the next Notify.
    Shown& entry = shown_[key];
    entry.summary = summary;
    entry.withdrawn = false;
    if (!BusAvailable()) return;
    QDBusInterface service(kService, kPath, kService, QDBusConnection::sessionBus());
    QVariantMap hints;
    // Urgency byte per the notification spec: 2 is critical, 1 normal; paired with the expire
    // timeout below, 0 (never expires) for urgent and -1 (server default) otherwise.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgent ? 2 : 1));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("plumwire"));
    // Asynchronous: a slow notification service never holds up the window.
    const QDBusPendingCall call = service.asyncCall(
        QStringLiteral("Notify"), QStringLiteral("Plumwire"), entry.id, QStringLiteral("plumwire"), summary, body,
        QStringList(), hints, urgent ? 0 : -1);
    // The watcher is parented to the notifier, and the handler calls deleteLater, so neither
    // outlives the call.
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<quint32> reply = *w;
        w->deleteLater();
        auto it = shown_.find(key);
        // On an error reply the id stays as it was (0 for a new key), so a Withdraw still pending
        // for it sends nothing.
        if (reply.isError() || it == shown_.end()) return;
        it->second.id = reply.value();
        // Withdraw ran before the id was known and could only mark the entry; with the id now set
        // it sends CloseNotification.
        if (it->second.withdrawn) Withdraw(key);
    });
}

void TDesktopNotifier::Withdraw(const QString& key) {
    auto it = shown_.find(key);
    if (it == shown_.end()) return;
    it->second.withdrawn = true;
    it->second.summary.clear();
    // With no id yet, the withdrawn flag is left for the reply handler to act on.
    if (it->second.id == 0 || !BusAvailable()) return;
    QDBusInterface service(kService, kPath, kService, QDBusConnection::sessionBus());
    service.asyncCall(QStringLiteral("CloseNotification"), it->second.id);
    // Cleared so that the next Show for this key asks for a new notification and a second Withdraw
    // sends nothing.
    it->second.id = 0;
}

QString TDesktopNotifier::Showing(const QString& key) const {
    const auto it = shown_.find(key);
    return it == shown_.end() ? QString() : it->second.summary;
}
