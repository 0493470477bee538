#include "connect/record/Sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

// The digest calls fail only when libcrypto cannot get memory or its
// provider is missing; both leave no digest to report, so they raise.
void Check(int result, const char* what)
{
    if (result != 1) throw std::runtime_error(std::string("SHA-256: ") + what + " failed");
}

}  // namespace

ASha256::ASha256() : context(EVP_MD_CTX_new())
{
    if (context == nullptr) throw std::bad_alloc();
    Reset();
}

ASha256::~ASha256()
{
    EVP_MD_CTX_free(context);
}

void ASha256::Reset()
{
    Check(EVP_DigestInit_ex(context, EVP_sha256(), nullptr), "start");
}

void ASha256::Update(const void* bytes, size_t n)
{
    if (n > 0) Check(EVP_DigestUpdate(context, bytes, n), "update");
}

std::array<uint8_t, 32> ASha256::Final()
{
    std::array<uint8_t, 32> digest {};
    unsigned int length = 0;
    Check(EVP_DigestFinal_ex(context, digest.data(), &length), "finish");
    if (length != digest.size()) throw std::runtime_error("SHA-256: the digest has the wrong length");
    Reset();
    return digest;
}

std::string ASha256::Hex()
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (uint8_t byte : Final()) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool HashDescriptor(int descriptor, int64_t dataStart, int64_t dataBytes, AFileDigests& digests)
{
    digests = AFileDigests {};
    ASha256 whole, data;
    // Big reads: hashing a long recording is this pass's whole cost.
    std::vector<char> block(1 << 20);
    int64_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(descriptor, block.data(), block.size(), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            digests.error = errno;
            return false;
        }
        if (n == 0) break;
        whole.Update(block.data(), size_t(n));
        const int64_t from = std::max<int64_t>(at, dataStart), to = std::min<int64_t>(at + n, dataStart + dataBytes);
        if (to > from) {
            data.Update(block.data() + (from - at), size_t(to - from));
            digests.dataFound += to - from;
        }
        at += n;
    }
    digests.size = at;
    digests.whole = whole.Hex();
    digests.data = data.Hex();
    return true;
}
