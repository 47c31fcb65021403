#include "url_scheme_handlers.h"

#include <QProcess>
#include <QTimer>

#include <memory>
#include <utility>

namespace quorix::host {
namespace {

// xdg-mime is a shell script that reads a few files; when it has not
// answered by then, something on the desktop is hanging.
constexpr int kLookupLimitMs = 10'000;
// xdg-open has found no program by then: one is running.
constexpr int kOpenAnswerAfterMs = 5'000;

}  // namespace

void findUrlSchemeHandler(const QString& scheme, QObject* context, std::function<void(bool registered)> done) {
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    if (!isUrlSchemeName(scheme)) {
        QMetaObject::invokeMethod(context, [answer] { (*answer)(false); }, Qt::QueuedConnection);
        return;
    }

    // Owned by `context` until it has answered, so it goes with its caller.
    auto* process = new QProcess(context);
    auto* limit = new QTimer(process);
    // Answers once and lets the process go; whichever comes first wins.
    auto finish = [answer, process](bool registered) {
        if (!*answer) return;
        const auto callback = std::exchange(*answer, nullptr);
        process->disconnect();
        process->deleteLater();
        callback(registered);
    };
    QObject::connect(process, &QProcess::finished, process, [process, finish](int code, QProcess::ExitStatus status) {
        // The desktop file of the default handler, or nothing at all.
        const bool named = !process->readAllStandardOutput().trimmed().isEmpty();
        finish(status == QProcess::NormalExit && code == 0 && named);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
        // A crash also ends in finished(); not being there at all does not.
        if (error == QProcess::FailedToStart) finish(false);
    });
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, process, [finish] { finish(false); });

    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    limit->start(kLookupLimitMs);
    // An argument list, never a shell.
    process->start(QStringLiteral("xdg-mime"),
                   {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
}

void openWithDesktop(const QUrl& url, QObject* context, std::function<void(bool opened)> done) {
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    // Owned by `context`: it goes with its caller (and ends a launcher that
    // still waits for its browser then).
    auto* process = new QProcess(context);
    auto* limit = new QTimer(process);
    auto respond = [answer](bool opened) {
        if (!*answer) return;
        std::exchange(*answer, nullptr)(opened);
    };
    QObject::connect(process, &QProcess::finished, process, [process, respond](int code, QProcess::ExitStatus status) {
        respond(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, respond](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        respond(false);
        process->deleteLater();
    });
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, process, [respond] { respond(true); });

    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    limit->start(kOpenAnswerAfterMs);
    // An argument list, never a shell; the address as it was checked.
    process->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

}  // namespace quorix::host
