// A session controller wired as in the application (storage handler on a
// real messenger, session store, metadata, HTTPS client) against a fresh
// demo service process, with a clock that records the controller's waits
// instead of sleeping and a spy on its change notifications.
#pragma once

#include "session_controller.h"

#include "demo_service_fixture.h"
#include "memory_secure_storage.h"
#include "tests/support/await_task.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorix::testing {

inline const QString kPaidEmail = QString::fromLatin1(DemoService::kPaidEmail);
inline const QString kFreshEmail = QString::fromLatin1(DemoService::kFreshEmail);
inline const QString kPassword = QString::fromLatin1(DemoService::kPassword);
// The local time the injected clock reports.
inline const QDateTime kFixedNow = QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC);
inline const QString kGeneralFailure = QStringLiteral("Не удалось выполнить запрос. Повторите попытку.");
inline const QString kSessionEnded = QStringLiteral("Сессия завершена. Войдите снова.");

class ControllerRig {
public:
    ControllerRig(const QString& origin, const QString& caFile) {
        store = std::make_shared<VezuziSessionStore>(storage.client());
        ApiClientOptions options;
        options.baseUrl = origin;
        options.extraCaFile = caFile;
        auto api =
            std::make_unique<ApiClient>(store, std::make_shared<PlatformMetadataProvider>(store), std::move(options));
        SessionControllerClock clock{[this](std::chrono::milliseconds duration) -> QCoro::Task<void> {
                                         waits.push_back(duration);
                                         co_return;
                                     },
                                     [] { return kFixedNow; }};
        controller = std::make_unique<SessionController>(std::move(api), std::move(clock));
        spy = std::make_unique<QSignalSpy>(controller.get(), &SessionController::changed);
    }

    SessionController& operator*() { return *controller; }
    SessionController* operator->() { return controller.get(); }

    // Notifications since the last call.
    int takeNotifications() {
        const int count = static_cast<int>(spy->count());
        spy->clear();
        return count;
    }

    bool signIn(const QString& email = kPaidEmail) {
        const bool ok = awaitTask(controller->login(email, kPassword));
        spy->clear();
        return ok;
    }

    bool hasStoredSession() const { return storage.values.contains(VezuziSessionStore::kSessionKey); }

    MemorySecureStorage storage;
    std::shared_ptr<VezuziSessionStore> store;
    std::vector<std::chrono::milliseconds> waits;
    std::unique_ptr<SessionController> controller;
    std::unique_ptr<QSignalSpy> spy;
};

// A fresh service (and recording proxy) for every test, so that changes to
// the demo accounts never leak from one test into the next.
class ServiceEnvironment {
public:
    void start() {
        proxy.reset();
        service = std::make_unique<DemoService>();
        proxy = std::make_unique<RecordingProxy>(*service);
    }
    void stop() {
        proxy.reset();
        service.reset();
    }

    std::unique_ptr<ControllerRig> directRig() {
        return std::make_unique<ControllerRig>(service->origin(), service->caFile());
    }
    // Requests pass a recording proxy, for tests that check what was sent.
    std::unique_ptr<ControllerRig> proxiedRig() {
        return std::make_unique<ControllerRig>(proxy->origin(), service->caFile());
    }

    void fault(const std::string& method, const std::string& path, nlohmann::json rule) {
        rule["path"] = path;
        if (!method.empty()) rule["method"] = method;
        if (service->admin("POST", "/__admin/faults", rule) != 201) throw std::runtime_error("fault refused");
    }
    // Every access token answers 401 and no refresh is granted: the account
    // is gone as far as the client can tell.
    void endAllSessions() {
        service->admin("POST", "/__admin/expire-access-tokens");
        service->admin("POST", "/__admin/refuse-refresh", {{"enabled", true}});
    }
    void setNodeEnabled(const std::string& code, bool enabled) {
        service->admin("POST", "/__admin/nodes/" + code, {{"enabled", enabled}});
    }

    std::unique_ptr<DemoService> service;
    std::unique_ptr<RecordingProxy> proxy;
};

// The six nodes of the demo service.
inline const std::vector<std::string> kNodeCodes = {"de-1", "nl-1", "kz-1", "us-1", "de-2", "nl-2"};

inline QStringList labelsOf(const QList<VpnDeviceSummary>& devices) {
    QStringList labels;
    for (const VpnDeviceSummary& device : devices) labels.append(device.label());
    return labels;
}

}  // namespace quorix::testing
