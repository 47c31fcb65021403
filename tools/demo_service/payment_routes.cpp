/*
 * Serves both sides of a payment: the JSON API for the signed-in client and the HTML pages that
 * play the payment provider. The client creates a payment and receives a checkout, the browser
 * opens /pay/<id> with a token, and one of two forms posts back to settle it. API calls are tied
 * to an account through requireCaller, while provider pages identify the payment by id and token
 * alone. State lives in context.model, and the handlers here check input and choose the answer.
 */
#include "http_support.h"
#include "routes.h"

#include <algorithm>

namespace demo {
namespace {

// Only a JSON true counts as consent: a missing key, null, 1 or the string "true" all give false.
bool consentGiven(const Json &body, const char *key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

// The key comes from the header and is mandatory; a copy in the body is optional but must then be
// identical. Allowed are 1 to 128 ASCII characters from 0x21 to 0x7e, so spaces, control
// characters and non-ASCII bytes are refused.
std::string checkedIdempotencyKey(const httplib::Request &request, const Json &body) {
  const std::string key = request.get_header_value("Idempotency-Key");
  const bool printable = std::all_of(key.begin(), key.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
  // The test for an empty key is needed separately, because all_of is true for an empty range.
  if (key.empty() || key.size() > 128 || !printable) throw ApiError(422, "invalid_idempotency_key");
  const std::string inBody = optionalString(body, "idempotency_key", "invalid_idempotency_key");
  if (!inBody.empty() && inBody != key) throw ApiError(422, "idempotency_key_mismatch");
  return key;
}

// Formats an amount in hundredths with a decimal comma. 19900 with "RUB" gives "199,00 ₽", and 505
// gives "5,05 ₽" thanks to the padding zero. Another currency is shown by its code, as in "10,50
// USD".
std::string money(long minor, const std::string &currency) {
  return std::to_string(minor / 100) + "," + (minor % 100 < 10 ? "0" : "") + std::to_string(minor % 100) + " " +
         (currency == "RUB" ? std::string("₽") : currency);
}

}  // namespace

void registerPaymentRoutes(httplib::Server &server, ServiceContext &context) {
  server.Post("/api/v1/payments", guarded([&context](const auto &request, auto &response) {
                // The caller is established before the body is looked at, so authentication errors
                // take precedence over validation errors.
                const Caller caller = requireCaller(context, request);
                const Json body = objectBody(request);
                const std::string key = checkedIdempotencyKey(request, body);
                const std::string tariffCode = requiredString(body, "tariff_code", "invalid_tariff_code");
                if (!consentGiven(body, "offer_accepted") || !consentGiven(body, "privacy_accepted") ||
                    !consentGiven(body, "legal_use_confirmed")) {
                  throw ApiError(422, "consents_required");
                }
                // The demo knows no promo codes; an empty one counts as none.
                if (!optionalString(body, "promo_code", "invalid_promo_code").empty()) {
                  throw ApiError(422, "invalid_promo_code");
                }
                // Called only for its check of the field; the value itself is not used.
                optionalString(body, "return_url", "invalid_return_url");
                // The second part of the result tells whether this call made a new payment: 201 if
                // it did, 200 if the model returned a checkout without creating one.
                const auto [checkout, created] = context.model.createPayment(caller.accountId, key, tariffCode);
                sendJson(response, created ? 201 : 200, checkout);
              }));

  server.Get("/api/v1/payments", guarded([&context](const auto &request, auto &response) {
               const Caller caller = requireCaller(context, request);
               // Applies only when the parameter is absent; a "limit=" with nothing after it is
               // present and gets rejected below.
               int limit = 20;
               if (request.has_param("limit")) {
                 const std::string text = request.get_param_value("limit");
                 // At most three digits keeps std::stoi from overflowing. Anything else becomes 0
                 // and fails the range check, so "1000", "-5" and "abc" all answer invalid_limit,
                 // while "007" is read as 7.
                 const bool digits = !text.empty() && text.size() <= 3 &&
                                     std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
                 limit = digits ? std::stoi(text) : 0;
                 if (limit < 1 || limit > 100) throw ApiError(422, "invalid_limit");
               }
               sendJson(response, 200, context.model.payments(caller.accountId, limit));
             }));

  server.Get(R"(/api/v1/payments/([^/]+))", guarded([&context](const auto &request, auto &response) {
               sendJson(response, 200,
                        context.model.payment(requireCaller(context, request).accountId, request.matches[1].str()));
             }));

  // The payment provider's page, opened in the browser from the checkout link.
  server.Get(R"(/pay/([A-Za-z0-9_]+))", [&context](const httplib::Request &request, httplib::Response &response) {
    // The route pattern limits the id to letters, digits and underscores, which is why it can go
    // into the form actions unescaped. The token is free text from the query and has to be
    // escaped.
    const std::string id = request.matches[1].str();
    const std::string token = request.get_param_value("token");
    try {
      const ProviderView view = context.model.providerPayment(id, token);
      const std::string status = view.payment.at("status").get<std::string>();
      std::string body = "<p>Тариф: " + htmlEscape(view.tariffName) + "</p>\n<p>Сумма: " +
                         htmlEscape(money(view.payment.at("amount_minor").get<long>(),
                                          view.payment.at("currency").get<std::string>())) +
                         "</p>\n";
      // Only a pending payment gets the two buttons; a settled one shows its status, so reloading
      // the page offers no second payment. The hidden field carries the token into the POST, where
      // settle reads it again.
      if (status == "pending") {
        const std::string hidden = "<input type=\"hidden\" name=\"token\" value=\"" + htmlEscape(token) + "\">";
        body += "<form method=\"post\" action=\"/pay/" + id + "/confirm\">" + hidden +
                "<button id=\"pay\" type=\"submit\">Оплатить</button></form>\n"
                "<form method=\"post\" action=\"/pay/" + id + "/cancel\">" + hidden +
                "<button id=\"cancel\" type=\"submit\">Отменить</button></form>";
      } else {
        body += "<p id=\"status\">Состояние платежа: " + htmlEscape(status) + "</p>";
      }
      sendHtml(response, 200, "Оплата доступа Quorix", body);
    } catch (const ApiError &) {
      sendHtml(response, 404, "Платёж не найден", "<p>Ссылка на оплату недействительна.</p>");
    }
  });

  // Builds the handler for either button. The returned lambda copies paid, because the outer call
  // has ended long before a request arrives.
  const auto settle = [&context](bool paid) {
    return [&context, paid](const httplib::Request &request, httplib::Response &response) {
      try {
        const Json payment =
            context.model.settleProviderPayment(request.matches[1].str(), request.get_param_value("token"), paid);
        // The page follows the status the model returns, not the button that was pressed.
        const bool isPaid = payment.at("status") == "paid";
        sendHtml(response, 200, isPaid ? "Оплата прошла" : "Оплата отменена",
                 std::string("<p id=\"status\">") +
                     (isPaid ? "Платёж принят. Вернитесь в приложение Quorix и обновите данные."
                             : "Платёж не выполнен. Вернитесь в приложение Quorix.") +
                     "</p>");
      } catch (const ApiError &) {
        sendHtml(response, 404, "Платёж не найден", "<p>Ссылка на оплату недействительна.</p>");
      }
    };
  };
  // Settling takes a POST, so merely opening or prefetching the payment link changes nothing.
  server.Post(R"(/pay/([A-Za-z0-9_]+)/confirm)", settle(true));
  server.Post(R"(/pay/([A-Za-z0-9_]+)/cancel)", settle(false));
}

}  // namespace demo
