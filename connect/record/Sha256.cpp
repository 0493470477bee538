#include "connect/record/Sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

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

namespace {

std::string HexOf(const std::array<uint8_t, 32>& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}  // namespace

std::string ASha256::Hex()
{
    return HexOf(Final());
}

std::string ASha256::Peek(const void* tail, size_t n) const
{
    // A copy of the state finishes; this one goes on.
    ASha256 copy;
    Check(EVP_MD_CTX_copy_ex(copy.context, context), "copy");
    copy.Update(tail, n);
    return copy.Hex();
}

bool HashDescriptor(int descriptor, int64_t dataStart, int64_t dataBytes, AFileDigests& digests)
{
    digests = AFileDigests {};
    ASha256 whole, data;
    ADescriptorRead read;
    const bool ok = DigestDescriptor(descriptor, 0, dataStart, dataStart + dataBytes, whole, &data, read);
    digests.error = read.error;
    if (!ok) return false;
    digests.size = read.end;
    digests.dataFound = read.dataFound;
    digests.whole = whole.Hex();
    digests.data = data.Hex();
    return true;
}
