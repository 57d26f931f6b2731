#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "core/wording.h"

// The module "fetch": one HTTPS GET as Updates::fetch promises it, with libcurl, and the checks
// of what the maker's server sends (Ed25519 signatures and Base64, with OpenSSL) that
// Updater::signedBy and Updater::base64 promise.
namespace {

// One answer's body as it arrives, kept only while it stays within the caller's limit and the
// length the server announced: anything more ends the transfer at once.
struct Download {
    CURL* curl;
    int64_t limit;
    bool byAnnounced;
    std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* into) {
    auto* d = static_cast<Download*>(into);
    size_t n = size * count;
    curl_off_t announced = -1;
    curl_easy_getinfo(d->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    int64_t most = announced < 0 ? d->limit : d->byAnnounced ? announced : std::min<int64_t>(announced, d->limit);
    if (int64_t(d->body.size() + n) > most) return 0;  // fewer than given: curl stops
    d->body.append(data, n);
    return n;
}

// "https://host:port" of an address, the port always written; none when it has no host.
std::optional<std::string> origin(const std::string& address) {
    CURLU* url = curl_url();
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    bool ok = curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
              curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
              curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    std::optional<std::string> out;
    if (ok) out = std::string(scheme) + "://" + lowercase(host) + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(url);
    return out;
}

void curlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool secure(const std::string& address) {
    CURLU* url = curl_url();
    char* scheme = nullptr;
    bool ok = curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
              curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string(scheme) == "https";
    curl_free(scheme);
    curl_url_cleanup(url);
    return ok;
}

// What the environment asks of every fetch: another place to connect to, other authorities.
void redirected(CURL* curl, curl_slist*& via) {
    if (const char* place = getenv("BRINEFOLD_FETCH_VIA"); place && *place) {
        via = curl_slist_append(nullptr, ("::" + std::string(place)).c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, via);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    if (const char* ca = getenv("BRINEFOLD_FETCH_CA"); ca && *ca) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
}

// Redirects are followed by hand, and only on the host first asked: a feed or an archive is
// taken from nowhere else, whatever an answer on the way says.
std::optional<std::string> fetch(const std::string& address, double seconds, int64_t limit, bool byAnnounced) {
    auto home = origin(address);
    if (!secure(address) || !home) return std::nullopt;
    curlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    Download got{curl, limit, byAnnounced, {}};
    curl_slist* via = nullptr;
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (!byAnnounced) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limit));  // announced over it
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // a time limit must not signal other threads
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Brinefold");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    redirected(curl, via);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    bool done = false;
    std::string at = address;
    for (int hops = 0; hops <= 10 && !done; hops++) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        got.body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, at.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(left.count()));
        long status = 0;
        char* next = nullptr;
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
            break;
        done = status == 200;
        if (done || status < 300 || status > 399) break;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) break;
        at = next;
        if (!secure(at) || origin(at) != home) break;
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(via);
    if (!done) return std::nullopt;
    return std::move(got.body);
}

bool signedBy(const std::string& key, const std::string& signature, const std::string& bytes) {
    if (key.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), 32),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), 64,
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

std::optional<std::string> base64(const std::string& text) {
    std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
    if (!ctx || text.size() > (1 << 20)) return std::nullopt;
    std::string out(text.size() + 3, '\0');
    int n = 0, tail = 0;
    EVP_DecodeInit(ctx.get());
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_DecodeUpdate(ctx.get(), to, &n, reinterpret_cast<const unsigned char*>(text.data()), int(text.size())) < 0 ||
        EVP_DecodeFinal(ctx.get(), to + n, &tail) != 1)
        return std::nullopt;
    out.resize(n + tail);
    return out;
}

}  // namespace

extern "C" void brinefold_fetch(const std::string& address, double seconds, int64_t limit, bool byAnnounced,
                                std::optional<std::string>& out) {
    out = fetch(address, seconds, limit, byAnnounced);
}

extern "C" bool brinefold_signed_by(const std::string& key, const std::string& signature, const std::string& bytes) {
    return signedBy(key, signature, bytes);
}

extern "C" void brinefold_base64(const std::string& text, std::optional<std::string>& out) {
    out = base64(text);
}
