#pragma once

#include <QList>
#include <QSslCertificate>
#include <string>

namespace selvane::platform::http {

// The certificates added with trustCaCertificates (see http_client.h), as PEM
// text ("" when none), for helper programs that must trust the same
// authorities as the app's own clients.
std::string trustedCaCertificatesPem();

// The system's certificate authorities as a client that trusts more beside
// them uses them: each once, read on a thread of their own the first time
// they are asked for (trustCaCertificates asks). Waits for that read.
QList<QSslCertificate> systemCaCertificates();

}  // namespace selvane::platform::http
