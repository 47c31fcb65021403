// External navigation: every address the application hands to the operating
// system (payment and legal pages in the browser, configurations for the
// external client Karing) leaves through this one service, which lets only
// https pages and Karing's import address through. The opening itself is
// the host's URL launcher (channel "plugins/url_launcher").
#pragma once

#include "toolkit/app_channels.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <string>

// What the screens depend on; tests put their own behind it.
class ExternalNavigation {
public:
    virtual ~ExternalNavigation() = default;

    // Opens a safe address in an external application (the browser for
    // https, Karing for its import address). False when the address is not
    // safe, the launcher refused or failed; never throws.
    virtual QCoro::Task<bool> openUri(QUrl uri) = 0;
    // Whether a handler for Karing's addresses is registered; false on any failure.
    virtual QCoro::Task<bool> isKaringInstalled() = 0;
    // Where a user without Karing gets it.
    virtual QUrl karingDownloadUri() const = 0;
};

// Whether `uri` may be handed to the operating system: an https address with
// a host, or Karing's "install-config" address whose "url" parameter is
// itself such an https address. Everything else (plain http, mailto, file,
// other schemes) is refused, so a link from the service can never start an
// arbitrary local handler.
bool isSafeExternalUri(const QUrl& uri);

// Karing's import address for a connection link:
// karing://install-config?url=<link>&name=<product name>. Every character
// outside the unreserved set is percent-encoded, so "&", "=", "#", "%" and
// "+" in the link survive both plain and form-style decoding.
QUrl buildKaringImportUri(const QString& url);

// The only implementation: the host's URL launcher plug-in. Holds nothing
// but the channel.
class PlatformExternalNavigation final : public ExternalNavigation {
public:
    static constexpr const char* kChannelName = "plugins/url_launcher";

    explicit PlatformExternalNavigation(quorix::toolkit::BinaryMessenger& messenger);

    QCoro::Task<bool> openUri(QUrl uri) override;
    QCoro::Task<bool> isKaringInstalled() override;
    QUrl karingDownloadUri() const override;

private:
    // The launcher's boolean answer; false for anything else.
    QCoro::Task<bool> askLauncher(std::string method, QString url);

    quorix::toolkit::AppMethodChannel _channel;
};

// The service as QML sees it. Created once by the application's root, which
// hands it to the screens.
class ExternalNavigationObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ExternalNavigation)
    QML_UNCREATABLE("ExternalNavigation is created once by the application's root.")

    Q_PROPERTY(QString karingDownloadUri READ karingDownloadUriText CONSTANT)

public:
    explicit ExternalNavigationObject(std::shared_ptr<ExternalNavigation> navigation, QObject* parent = nullptr);

    ExternalNavigation& navigation() { return *_navigation; }

    // Both resolve to a boolean (.then() in QML).
    Q_INVOKABLE QCoro::QmlTask openUri(const QString& uri);
    Q_INVOKABLE QCoro::QmlTask isKaringInstalled();
    // The import address as fully encoded text.
    Q_INVOKABLE QString buildKaringImportUri(const QString& url) const;

    QString karingDownloadUriText() const;

private:
    // Shared with the calls in flight, which may outlive this object.
    std::shared_ptr<ExternalNavigation> _navigation;
};
