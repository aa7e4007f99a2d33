#pragma once
// Desktop notifications through the freedesktop notification service on the
// session bus (org.freedesktop.Notifications): shown under a key of the
// caller's, replaced when shown again under the same key, withdrawn by key.
// Without a session bus (a service account, a test) nothing is shown and
// nothing fails; Showing() still tells what the window asked for.

#include <QObject>
#include <QString>
#include <map>

class TDesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotifier(QObject* parent = nullptr);

    // urgent: the notification stays until withdrawn or dismissed.
    void Show(const QString& key, const QString& summary, const QString& body, bool urgent);
    void Withdraw(const QString& key);
    // The summary last shown under key and not withdrawn; empty when none.
    QString Showing(const QString& key) const;

private:
    struct Shown {
        QString summary;
        quint32 id = 0;  // the service's id, once it has answered
        bool withdrawn = false;  // withdrawn before the service answered
    };
    std::map<QString, Shown> shown_;
};
