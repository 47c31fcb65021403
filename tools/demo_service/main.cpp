// Development stand-in for the Quorix service; see --help.

#include "crypto_util.h"
#include "options.h"
#include "server.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <thread>

namespace {

void writeReadyFile(const std::filesystem::path &file, const std::string &text) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  // It holds the admin token: owner-only, and renamed into place so that a
  // reader polling for it never sees half of it.
  const std::filesystem::path temporary = file.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + temporary.string());
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + temporary.string());
  std::filesystem::rename(temporary, file);
}

int hashPasswordFromStdin() {
  std::string password;
  if (!std::getline(std::cin, password) || password.empty()) {
    std::cerr << "demo_service: --hash-password reads one non-empty line from standard input\n";
    return 2;
  }
  std::cout << demo::hashPassword(password) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  demo::Options options;
  try {
    options = demo::parseOptions(argc, argv);
  } catch (const std::exception &error) {
    std::cerr << "demo_service: " << error.what() << "\n";
    return 2;
  }
  if (options.help) {
    std::cout << demo::helpText();
    return 0;
  }
  if (options.hashPasswordMode) return hashPasswordFromStdin();

  // Termination signals are taken by one waiting thread; block them before
  // any other thread exists so that none of those receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  try {
    const bool generatedToken = options.adminToken.empty();
    demo::DemoServer server(options);
    if (server.createdCertificateAuthority()) {
      std::cout << "demo_service: created a new CA at " << options.caFile.string() << "\n";
    }
    std::cout << "demo_service: listening on " << server.origin() << " (development stand-in, not the real service)\n";
    if (generatedToken) std::cout << "demo_service: admin token " << server.adminToken() << "\n";
    std::cout.flush();
    if (options.readyFile) writeReadyFile(*options.readyFile, server.readyDocument().dump(2) + "\n");

    std::thread signalWaiter([&server, signals] {
      int received = 0;
      sigwait(&signals, &received);
      server.stop();
    });
    server.run();
    // run() also returns when listening fails; wake the waiter in that case.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    std::cout << "demo_service: stopped\n";
  } catch (const std::exception &error) {
    std::cerr << "demo_service: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
