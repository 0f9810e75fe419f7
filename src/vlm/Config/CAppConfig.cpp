#include "vlm/Config/CAppConfig.h"

#include "common/crypto/password.h"
#include "vlm/WebPolicy/PagePolicy.h"

#include <QDebug>

const char *const CAppConfig::kProductionHost = "exam.valmora.example";
const char *const CAppConfig::kTestHost = "192.0.2.10";

namespace {
// The link keys feed the cipher, which takes exactly 16 bytes; anything else would silently be padded or cut
// and no station would understand the client.
bool isKey16(const QVariant &value)
{
    return value.toString().toUtf8().size() == 16;
}

// A header name with a space, a colon or a line break would break the request or smuggle another header in.
bool isHeaderNameOrEmpty(const QVariant &value)
{
    return value.toString().isEmpty() || util::isHeaderName(value.toString());
}

// A password written in here by hand would be compared with nothing and lock the exam centre out: only a hash
// that valmora-admin made, or nothing.
// What a check may do; anything else (a typo) takes the key's default rather than switching the check off.
bool isCheckLevel(const QVariant &value)
{
    const QString text = value.toString();
    return text == QLatin1String("off") || text == QLatin1String("flag") || text == QLatin1String("block");
}

bool isPasswordHash(const QVariant &value)
{
    return value.toString().isEmpty() || password::isHash(value.toString());
}
} // namespace

CAppConfig *CAppConfig::instance()
{
    static CAppConfig config;
    return &config;
}

void CAppConfig::loadKeys()
{
    const QString host = QString::fromLatin1(kProductionHost);
    load(QStringLiteral("Common/MainPage"), QString(QStringLiteral("https://") + host + QStringLiteral("/cexam")),
         isNotEmpty);
    load(QStringLiteral("Common/MainDomain"), host, isNotEmpty);
    load(QStringLiteral("Common/UpdateServer"), host, isNotEmpty);
    load(QStringLiteral("Common/SslEnable"), 1, isBool);
    load(QStringLiteral("Neipc/DiscoverKey"), QStringLiteral("valmoradiscovery"), isKey16, Logged::Hidden);
    load(QStringLiteral("Neipc/FrameKey"), QStringLiteral("ValmoraFrameKeyz"), isKey16, Logged::Hidden);
    // Base64 of the raw Ed25519 public key of the exam room's stations; set, the client obeys only commands signed
    // for its own connection. No validator: a damaged key must refuse every command, not fall back to the empty
    // default, which would obey unsigned ones.
    load(QStringLiteral("Neipc/StationKey"), QString());
    // SHA-256 fingerprints of self-signed exam-room servers that are accepted; empty trusts only the system's CAs.
    load(QStringLiteral("Common/TrustedCerts"), QString());
    // Base64 of the raw Ed25519 key that signs installers; empty accepts installers by their SHA-256 alone.
    // No validator: a damaged key must refuse every installer, not fall back to the empty default.
    load(QStringLiteral("Update/PublicKey"), QString());
    // 1: an https exam page may run scripts and styles from http addresses (mixed content), for sites that still
    // need it. Off by default: on the exam room's network anyone can answer an http request.
    load(QStringLiteral("Common/AllowInsecureContent"), 0, isBool);
    // Hosts the exam pages may also go to (comma-separated, "*.example.org" for every host under it), without
    // becoming the exam site: no bridge, no camera. Empty: the exam site only.
    load(QStringLiteral("Common/AllowedHosts"), QString());
    // Salted hash of the password that ends a locked run ("valmora-admin config set-password"); empty: the
    // yes/no question. Hidden: the hash would let anyone who reads the log try passwords at leisure.
    load(QStringLiteral("Common/QuitPassword"), QString(), isPasswordHash, Logged::Hidden);
    // 1: a locked run lets pages upload files from one folder, through the client's own dialog.
    load(QStringLiteral("Common/AllowUpload"), 0, isBool);
    // That folder; empty: the user's documents folder.
    load(QStringLiteral("Common/UploadDir"), QString());
    // The key of the request hash that a locked client sends to the exam site ("valmora-admin config exam-key
    // --generate"); empty: no hash. Hidden: with it anyone could forge the hash.
    load(QStringLiteral("Common/ExamKey"), QString(), Validator(), Logged::Hidden);
    // One more header that carries the same hash, for servers that read another name; empty: none.
    load(QStringLiteral("Common/CompatRequestHashHeader"), QString(), isHeaderNameOrEmpty);
    // 1: every page gets the standard-library additions its engine lacks, for sites built for today's browsers;
    // 0: pages see the engine's own built-ins only.
    load(QStringLiteral("Common/Polyfills"), 1, isBool);
    // 1: the user agent ends in " Valmora/<version>", by which exam servers and their logs know the client;
    // 0: the engine's own user agent.
    load(QStringLiteral("Common/UserAgentToken"), 1, isBool);
    // 1: the quit question's default button is 是, so that Enter ends the client; 0: 否, so that a close request
    // followed by Enter changes nothing.
    load(QStringLiteral("Common/QuitDefaultYes"), 0, isBool);
    // The environment checks, each "off", "flag" (reported to the exam site and the invigilator) or "block" (the
    // exam does not start while it is found, unless an invigilator releases the machine).
    load(QStringLiteral("Check/VirtualMachine"), QStringLiteral("flag"), isCheckLevel);
    load(QStringLiteral("Check/RemoteControl"), QStringLiteral("block"), isCheckLevel);
    load(QStringLiteral("Check/Displays"), QStringLiteral("flag"), isCheckLevel);
    load(QStringLiteral("Check/Processes"), QStringLiteral("flag"), isCheckLevel);
    load(QStringLiteral("Check/MaxDisplays"), 1, inRange(1, 16));
    // Program names, comma-separated; empty: the built-in list of screen-sharing, remote-control and chat programs.
    load(QStringLiteral("Check/ProcessList"), QString());
}

void CAppConfig::preset(int number)
{
    if (number != kPresetTest)
        return;
    qDebug().noquote() << "加载预设配置" << QStringLiteral("\"Test\"");
    const QString host = QString::fromLatin1(kTestHost);
    setValue(QStringLiteral("Common/MainPage"), QString(QStringLiteral("http://") + host + QStringLiteral("/cexam")));
    setValue(QStringLiteral("Common/MainDomain"), host);
    setValue(QStringLiteral("Common/UpdateServer"), host);
    setValue(QStringLiteral("Common/SslEnable"), 0);
}
