// Browser sign-in: the prepared listener and PKCE values, the browser, and the wait for the
// redirect on "cloud-login". The verifier and the code never reach a log line.
#include "recorder_cloud/sign_in.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/shell/open_target.h"
#include "recorder_cloud/pkce.h"
#include "recorder_cloud/sign_in_request.h"
#include "recorder_support/log.h"
#include "sign_in/loopback_socket.h"

namespace recorder_cloud {
namespace {

namespace log = recorder_support::log;
using recorder_support::err;

// Runs the browser sign-in from the prepared listener to the token. prepare_sign_in must come
// first, because the URL for open_in_browser carries the listener's port, the state and the hash
// of the verifier. run_loopback_sign_in then answers connections until a redirect with the right
// state arrives, the time runs out or the sign-in is cancelled, and exchanges the code for a
// token. run_sign_in_thread wraps that wait and sends its outcome to the worker.
constexpr std::string_view kLogTarget = "recorder_cloud::auth";
// The "?" is part of the prefix, so a bare "/callback" counts as an unrelated request.
constexpr std::string_view kCallbackPrefix = "/callback?";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

CloudError io_error(std::string text) {
    return CloudError{CloudError::Io{std::move(text)}};
}

// The path of a request target, without its query (which may hold a code).
std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
}

}  // namespace

CloudResult<PreparedSignIn> prepare_sign_in(const Endpoints& endpoints) {
    // Already listening before the browser opens: a redirect that comes before the first accept
    // waits in the socket's queue.
    auto listener = bind_loopback_listener();
    if (!listener) return err(std::move(listener).error());
    // 32 random bytes give a verifier of 43 characters, and the 24 below a state of 32.
    auto verifier = random_base64url(32);
    auto state = random_base64url(24);
    if (!verifier || !state) return err(io_error("générateur aléatoire du système indisponible"));

    // Trailing slashes are cut so that the path does not start with "//companion".
    std::string_view web = endpoints.web_base;
    while (!web.empty() && web.back() == '/') web.remove_suffix(1);
    PreparedSignIn prepared;
    prepared.authorize_url =
        fmt::format("{}/companion/authorize?port={}&state={}&code_challenge={}", web,
                    listener->port(), *state, pkce_challenge(*verifier));
    // Moved only now, since the URL above still needed both values.
    prepared.verifier = std::move(*verifier);
    prepared.state = std::move(*state);
    prepared.listener = std::move(listener).value();
    return prepared;
}

CloudStatus open_in_browser(const std::string& url) {
    // Logs the URL through url_for_log, which hides the values of the state and the challenge.
    log::info(kLogTarget, "ouverture du navigateur pour la connexion", {{"url", url_for_log(url)}});
    auto opened = platform::shell::open_target(url);
    if (!opened) return err(CloudError::cancelled(fmt::format("navigateur : {}", opened.error())));
    return recorder_support::ok_unit();
}

// Takes `prepared` by value, so a sign-in is used up by one run. Unrelated, unreadable and
// wrong-state requests are answered or dropped and the wait goes on; a refusal or an exchange,
// even a failed one, ends it.
CloudResult<TokenResponse> run_loopback_sign_in(PreparedSignIn prepared, const Endpoints& endpoints,
                                                const SignInTimings& timings) {
    LoopbackListener listener = std::move(prepared.listener);
    // Declared after the listener: no longer watched by the time it closes.
    struct Watch {
        std::shared_ptr<SignInCancel> cancel;
        ~Watch() {
            if (cancel) cancel->unwatch();
        }
    } watch{prepared.cancel ? prepared.cancel : std::make_shared<SignInCancel>()};
    // If cancel() came before this point, watch() shuts the listener down at once, so an early
    // cancel is not lost.
    watch.cancel->watch(listener.fd());
    const SignInCancel& cancel = *watch.cancel;
    // Non-blocking, so that accept returns at once and the loop gets to check for cancellation and
    // the deadline.
    int flags = ::fcntl(listener.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
        return err(io_error_from_errno());
    const recorder_support::Instant deadline = timings.now() + timings.wait_limit;

    for (;;) {
        if (cancel.cancelled()) return err(CloudError::cancelled("déconnexion"));
        int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return err(io_error_from_errno());
            // The deadline is checked only when no connection is waiting, so a redirect already
            // queued is still served.
            if (timings.now() >= deadline) {
                log::info(kLogTarget, "connexion : délai dépassé");
                return err(CloudError::cancelled("délai dépassé"));
            }
            timings.sleep(timings.poll_interval);
            continue;
        }
        AcceptedConnection connection(fd);
        if (!configure_connection(fd, timings.connection_limit)) return err(io_error_from_errno());

        auto line = read_request_line(fd, timings.connection_limit, kSignInRequestLimit);
        if (!line) {
            log::debug(kLogTarget, "requête illisible ignorée");
            continue;
        }
        auto target = request_target(*line);
        if (!target || target->size() < kCallbackPrefix.size() ||
            !target->starts_with(kCallbackPrefix)) {
            log::debug(kLogTarget, "requête étrangère à la connexion",
                       {{"path", target ? path_of(*target) : std::string_view()}});
            // A browser may ask for other things, such as "/favicon.ico"; these get a 404 and do
            // not disturb the wait.
            write_all(fd, kNotFound);
            continue;
        }

        QueryPairs pairs = parse_query_pairs(target->substr(kCallbackPrefix.size()));
        const std::string* state = first_value(pairs, "state");
        // The state ties the redirect to this sign-in. A mismatch gets the failure page but does
        // not end the wait, so a stray request cannot abort the real one.
        if (!state || *state != prepared.state) {
            log::warn(kLogTarget, "retour de connexion sans le bon état, ignoré");
            send_sign_in_page(std::move(connection), false);
            continue;
        }
        const std::string* code = first_value(pairs, "code");
        if (!code) {
            // Reached only with the right state, so the refusal belongs to this sign-in and may
            // end it.
            const std::string* refusal = first_value(pairs, "error");
            std::string text = refusal ? *refusal : "refusée";
            log::info(kLogTarget, "connexion refusée", {{"error", text}});
            send_sign_in_page(std::move(connection), false);
            return err(CloudError::cancelled(std::move(text)));
        }

        // Checked again because reading the request can take up to connection_limit; a sign-in
        // cancelled meanwhile must not exchange its code.
        if (cancel.cancelled()) {
            send_sign_in_page(std::move(connection), false);
            return err(CloudError::cancelled("déconnexion"));
        }
        // The page waits for the exchange: the browser must not say "Connecté" on a failure.
        ApiClient client(endpoints.api_base, std::nullopt);
        auto token = exchange_code(client, *code, prepared.verifier);
        if (!token) {
            log::warn(kLogTarget, "échange du code refusé", {{"error", token.error().message()}});
        }
        send_sign_in_page(std::move(connection), token.ok());
        return token;
    }
}

void run_sign_in_thread(PreparedSignIn prepared, Endpoints endpoints,
                        recorder_support::Sender<BackgroundResult> background_tx) {
    // The default timings are a temporary that lives until this call returns, which covers the
    // whole wait.
    run_sign_in_thread(std::move(prepared), std::move(endpoints), std::move(background_tx), {});
}

void run_sign_in_thread(PreparedSignIn prepared, Endpoints endpoints,
                        recorder_support::Sender<BackgroundResult> background_tx,
                        const SignInTimings& timings) {
    // The worker waits for this result to leave its pending sign-in: always send one.
    auto result = [&]() -> CloudResult<TokenResponse> {
        try {
            return run_loopback_sign_in(std::move(prepared), endpoints, timings);
        } catch (const std::exception& e) {
            // An exception that left the thread's function would end the process; as an error
            // result it still reaches the worker.
            return err(io_error(e.what()));
        }
    }();
    // False when the worker is gone: the result is dropped.
    (void)background_tx.send(BackgroundResult{background::SignInFinished{std::move(result)}});
}

}  // namespace recorder_cloud
