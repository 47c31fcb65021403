#include "http_support.h"
#include "routes.h"

#include <regex>

namespace demo {
namespace {

// Holds pointers to string literals, which live as long as the program, so copies of the struct
// stay valid.
struct LegalPage {
  const char *path;
  const char *title;
  const char *body;
};

// Each row becomes a GET route of its own in registerPageRoutes.
constexpr LegalPage kLegalPages[] = {
    {"/offer", "Публичная оферта",
     "<p>Демонстрационный текст оферты. Настоящий сервис используется только для разработки "
     "и не оказывает платных услуг.</p>"},
    {"/privacy", "Политика конфиденциальности",
     "<p>Демонстрационный текст политики. Сервис хранит адрес почты и хеш пароля только "
     "в локальном файле состояния разработчика.</p>"},
    {"/legal", "Реквизиты и правила",
     "<p>Демонстрационные реквизиты. Используйте сервис только в законных целях.</p>"},
};

// Accepts 8 to 128 letters, digits, underscores or hyphens, none of which needs escaping in a URL.
// The length is tested first so that the regular expression never runs over a very long parameter.
bool isWellFormedCode(const std::string &code) {
  static const std::regex kCode("^[A-Za-z0-9_-]{8,128}$");
  return code.size() <= 128 && std::regex_match(code, kCode);
}

}  // namespace

void registerPageRoutes(httplib::Server &server, ServiceContext &context) {
  for (const LegalPage &page : kLegalPages) {
    // The page is captured by value because the handler runs long after the loop variable is gone.
    server.Get(page.path, [page](const httplib::Request &, httplib::Response &response) {
      sendHtml(response, 200, page.title, page.body);
    });
  }

  // The link from the verification mail: marks the address verified and hands
  // over to the application through its own URI scheme.
  server.Get("/api/v1/auth/email/verify", [&context](const httplib::Request &request, httplib::Response &response) {
    // A code the model refuses arrives as ApiError and is answered with a readable page instead of
    // a JSON error, since a person in a browser sees it.
    try {
      const std::string code = context.model.verifyEmail(request.get_param_value("code"));
      // The header takes the plain ampersand, while the same link in the HTML body has to spell it
      // &amp;. The body gives the user a link to click if the redirect is not followed.
      response.set_redirect("quorix://verified?status=email_verified&code=" + code, 302);
      response.set_content("<!DOCTYPE html><p>Почта подтверждена. <a href=\"quorix://verified?status=email_verified&amp;code=" +
                               code + "\">Открыть Quorix</a></p>",
                           "text/html; charset=utf-8");
    } catch (const ApiError &) {
      sendHtml(response, 400, "Ссылка недействительна",
               "<p>Ссылка подтверждения устарела или повреждена. Запросите письмо ещё раз в приложении.</p>");
    }
  });

  // The web landing page of a verified address, for mail apps that open links
  // in their own browser.
  server.Get("/app/android/verified", [](const httplib::Request &request, httplib::Response &response) {
    // Nothing is looked up or changed here; the link is built from the query alone. Status is
    // compared with one fixed word and code is added only when well formed, so
    // "status=email_verified&code=abc" yields a link without the code, as three characters are too
    // few.
    std::string appLink = "quorix://verified";
    const std::string code = request.get_param_value("code");
    if (request.get_param_value("status") == "email_verified") {
      appLink += "?status=email_verified";
      if (isWellFormedCode(code)) appLink += "&code=" + code;
    }
    sendHtml(response, 200, "Почта подтверждена",
             "<p>Адрес электронной почты подтверждён.</p>\n<p><a id=\"open-app\" href=\"" + htmlEscape(appLink) +
                 "\">Открыть Quorix</a></p>");
  });

  // The release manifest of a desktop platform; any other platform has
  // nothing published either.
  server.Get(R"(/api/v1/releases/([a-z]+)/latest)", guarded([&context](const auto &request, auto &response) {
               // The route matches any lower-case word, and a platform without a release yields an
               // empty optional, so "macos" and an unpublished "linux" get the same 404.
               const auto manifest = context.release.manifest(request.matches[1].str());
               if (!manifest) throw ApiError(404, "release_not_published");
               sendJson(response, 200, *manifest);
             }));

  server.Get(R"(/downloads/([^/]+))", guarded([&context](const auto &request, auto &response) {
               // The name is only compared with the file names of current releases; no file is
               // opened. The shared pointer keeps the bytes alive even if the release is replaced
               // or withdrawn while this answer is being built.
               const auto artifact = context.release.artifact(request.matches[1].str());
               if (!artifact) throw ApiError(404, "release_not_published");
               response.status = 200;
               response.set_content(*artifact, "application/octet-stream");
             }));
}

}  // namespace demo
