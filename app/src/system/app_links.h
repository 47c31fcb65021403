// Verified-address links: the e-mail verification ends in a link to this
// program ("quorix://verified?...") or to the service's page, which the
// program receives on its command line or from a second start. Every text
// that arrives is checked strictly; an accepted link only tells the session
// that the address was verified, it carries nothing else in.
#pragma once

#include "toolkit/app_channels.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A well-formed verified-address link arrived. The code in it is checked;
// the link is handed on as received and never logged.
struct VerifiedAppLink {
    QString text;
    // None for anything but an exact verified-address link of this service.
    static std::optional<VerifiedAppLink> parse(const std::optional<QString>& text);
};

// Where links come from.
class AppLinkSource {
public:
    virtual ~AppLinkSource() = default;
    // The link the program was started with; none when there was none or it
    // has been read before.
    virtual QCoro::Task<std::optional<QString>> initialLink() = 0;
    // Links that arrive while the application runs. Events that are not
    // text are dropped. The subscription ends when the result is destroyed.
    virtual std::unique_ptr<quorix::toolkit::EventSubscription> links(std::function<void(const QString&)> onLink) = 0;
};

// The host's channels "quorix/app_links" and "quorix/app_link_events".
class NativeAppLinkSource : public AppLinkSource {
public:
    static constexpr const char* kChannelName = "quorix/app_links";
    static constexpr const char* kEventsChannelName = "quorix/app_link_events";

    explicit NativeAppLinkSource(quorix::toolkit::BinaryMessenger& messenger);

    QCoro::Task<std::optional<QString>> initialLink() override;
    std::unique_ptr<quorix::toolkit::EventSubscription> links(std::function<void(const QString&)> onLink) override;

private:
    quorix::toolkit::AppMethodChannel _channel;
    quorix::toolkit::AppEventChannel _events;
};

class AppLinkController {
public:
    using Handler = std::function<void(const VerifiedAppLink&)>;

    explicit AppLinkController(std::unique_ptr<AppLinkSource> source);
    ~AppLinkController();
    AppLinkController(const AppLinkController&) = delete;
    AppLinkController& operator=(const AppLinkController&) = delete;

    // Listens first, then asks for the start link, so that nothing falls
    // between the two. A native side without the channels leaves links off.
    QCoro::Task<void> initialize();
    // Who receives accepted links. A link that arrived while there was no
    // handler is handed to the new one at once, and only once.
    void setHandler(Handler handler);
    void dispose();

    bool hasPendingLink() const { return _pendingLink.has_value(); }

    void _accept(const std::optional<QString>& text);

private:
    // Shared with a start-link request that may outlive this controller.
    std::shared_ptr<AppLinkSource> _source;
    std::unique_ptr<quorix::toolkit::EventSubscription> _subscription;
    Handler _handler;
    std::optional<VerifiedAppLink> _pendingLink;
    // Lets a start-link answer that arrives after destruction find nothing.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
