// The two French pages the browser shows at the end of a sign-in.
#include <fmt/format.h>

#include "recorder_cloud/sign_in.h"
#include "sign_in/loopback_socket.h"

namespace recorder_cloud {
namespace {

// Builds the closing HTML page of a sign-in and sends it as a complete HTTP response on the
// browser's connection. Title and message go into the markup unescaped, so they must be fixed text
// like the literals passed below, not anything taken from the request.
std::string page_body(std::string_view title, std::string_view message) {
    std::string body;
    body += R"(<!doctype html><html lang="fr"><meta charset="utf-8"><title>)";
    body += title;
    body += R"(</title><body style="margin:0;min-height:100vh;display:flex;align-items:center;)"
            R"(justify-content:center;background:#1D0C0C;color:#FDF9F9;)"
            R"(font-family:Saira,system-ui,sans-serif"><div style="border:1px solid #503131;)"
            R"(background:#291414;padding:32px 40px;max-width:420px"><h1 style="margin:0 0 12px;)"
            R"(font-size:20px;color:#FF3F5B">)";
    body += title;
    body += R"(</h1><p style="margin:0;color:#9B8B8A">)";
    body += message;
    body += "</p></div></body></html>";
    return body;
}

}  // namespace

// Takes over the connection and closes it after the answer, so a caller can send nothing more on
// it. Both outcomes go out as status 200; only the text differs.
void send_sign_in_page(AcceptedConnection connection, bool successful) {
    std::string body =
        successful
            ? page_body("Connecté",
                        "Morwick Companion est connecté à votre compte. Vous pouvez fermer cet "
                        "onglet.")
            : page_body("Connexion annulée",
                        "La connexion n'a pas abouti. Revenez dans Morwick Companion pour "
                        "réessayer.");
    // Content-Length counts bytes, and so does body.size(): an "é" is two in UTF-8.
    write_all(connection.fd(),
              fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                          "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                          body.size(), body));
    connection.close();
}

}  // namespace recorder_cloud
