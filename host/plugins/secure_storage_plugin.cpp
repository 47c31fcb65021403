/*
 * Turns method calls into asynchronous QtKeychain jobs and answers each call when its job
 * finishes. handle() checks the method name and the key first, then starts one job under the
 * service name; the call's result is held by the job's finished handler until then. An entry that
 * does not exist is not treated as a failure by read or delete, while other job errors go back
 * through failWith().
 */
#include "secure_storage_plugin.h"

#include <qt6keychain/keychain.h>

namespace quorix::host {
namespace {

// Nothing when the arguments are not a map, the name is absent or its value is not text. Empty
// text is still returned, so the caller decides: handle() refuses an empty key but stores an empty
// value.
std::optional<std::string> textArgument(const toolkit::EncodableValue& arguments, const char* name) {
    const auto* map = arguments.getIf<toolkit::EncodableMap>();
    if (map == nullptr) return std::nullopt;
    const auto it = map->find(name);
    if (it == map->end()) return std::nullopt;
    const auto* text = it->second.getIf<std::string>();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The job's error for the application. Never includes the value.
void failWith(toolkit::MethodResult& result, const QKeychain::Job& job) {
    // Storage failures share one error code; the job's own number goes along as the details to
    // tell them apart.
    result.error("storage_error", job.errorString().toStdString(), toolkit::EncodableValue(static_cast<int>(job.error())));
}

}  // namespace

SecureStoragePlugin::SecureStoragePlugin(toolkit::BinaryMessenger& messenger, QString serviceName)
    : _serviceName(std::move(serviceName)), _channel(messenger, kChannelName) {
    _channel.setMethodCallHandler([this](const toolkit::MethodCall& call,
                                         std::unique_ptr<toolkit::MethodResult> result) {
        handle(call, std::move(result));
    });
}

// The handler captures this, so it is taken off before the members it uses are destroyed.
SecureStoragePlugin::~SecureStoragePlugin() { _channel.setMethodCallHandler({}); }

void SecureStoragePlugin::registerWith(toolkit::PluginRegistrar& registrar) {
    registrar.addPlugin(std::make_unique<SecureStoragePlugin>(registrar.messenger()));
}

void SecureStoragePlugin::handle(const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
    const std::optional<std::string> key = textArgument(call.arguments, "key");
    // Checked before the key, so an unknown method gets notImplemented even when its arguments are
    // bad too.
    if (call.method != "read" && call.method != "write" && call.method != "delete") {
        result->notImplemented();
        return;
    }
    if (!key || key->empty()) {
        result->error("invalid_arguments", "a non-empty text \"key\" is required");
        return;
    }
    // The job answers later, on this thread's event loop; the result travels with it.
    std::shared_ptr<toolkit::MethodResult> pending(std::move(result));
    // From here on result is empty; answers go through pending, which the job's handler keeps
    // alive.
    const QString keyText = QString::fromStdString(*key);

    if (call.method == "read") {
        // No delete is needed: a QtKeychain job deletes itself after finishing unless told
        // otherwise.
        auto* job = new QKeychain::ReadPasswordJob(_serviceName, &_context);
        job->setInsecureFallback(false);
        job->setKey(keyText);
        QObject::connect(job, &QKeychain::Job::finished, &_context, [pending](QKeychain::Job* finished) {
            auto* read = static_cast<QKeychain::ReadPasswordJob*>(finished);
            // A missing entry answers success without a value, which differs from a stored empty
            // text, answered as "".
            if (read->error() == QKeychain::EntryNotFound) {
                pending->success();
            } else if (read->error() != QKeychain::NoError) {
                failWith(*pending, *read);
            } else {
                pending->success(toolkit::EncodableValue(read->textData().toStdString()));
            }
        });
        job->start();
        return;
    }

    if (call.method == "write") {
        // Checked before a job exists, so a write without a text value leaves the stored entry
        // untouched.
        const std::optional<std::string> value = textArgument(call.arguments, "value");
        if (!value) {
            pending->error("invalid_arguments", "a text \"value\" is required");
            return;
        }
        auto* job = new QKeychain::WritePasswordJob(_serviceName, &_context);
        job->setInsecureFallback(false);
        job->setKey(keyText);
        job->setTextData(QString::fromStdString(*value));
        QObject::connect(job, &QKeychain::Job::finished, &_context, [pending](QKeychain::Job* finished) {
            if (finished->error() != QKeychain::NoError) {
                failWith(*pending, *finished);
            } else {
                pending->success();
            }
        });
        job->start();
        return;
    }

    // Only "delete" reaches this point. A method name added to the check at the top needs its own
    // returning branch above, or it would delete the entry.
    auto* job = new QKeychain::DeletePasswordJob(_serviceName, &_context);
    job->setInsecureFallback(false);
    job->setKey(keyText);
    QObject::connect(job, &QKeychain::Job::finished, &_context, [pending](QKeychain::Job* finished) {
        // Deleting what is not there leaves the wanted state.
        if (finished->error() != QKeychain::NoError && finished->error() != QKeychain::EntryNotFound) {
            failWith(*pending, *finished);
        } else {
            pending->success();
        }
    });
    job->start();
}

}  // namespace quorix::host
