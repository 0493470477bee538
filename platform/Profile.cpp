#include "platform/Profile.h"

#include "platform/Registry.h"

#include <mutex>
#include <string>

namespace {

std::mutex gProfileLock;
std::string gApplicationKey;  // Software\<company>\<application>, empty until set

std::string SectionKey(const char* section)
{
    std::lock_guard<std::mutex> guard(gProfileLock);
    if (gApplicationKey.empty() || section == nullptr || *section == '\0') return {};
    return gApplicationKey + "\\" + section;
}

}  // namespace

void ProfileSetRegistryKey(const char* company, const char* application)
{
    std::lock_guard<std::mutex> guard(gProfileLock);
    if (company == nullptr || *company == '\0' || application == nullptr || *application == '\0') {
        gApplicationKey.clear();
        return;
    }
    gApplicationKey = std::string("Software\\") + company + "\\" + application;
}

std::string GetProfileString(const char* section, const char* entry, const char* defaultValue)
{
    const std::string fallback = defaultValue == nullptr ? "" : defaultValue;
    const std::string path = SectionKey(section);
    if (path.empty() || entry == nullptr) return fallback;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
    std::string result = fallback;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, entry, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        std::string data(size, '\0');
        if (size == 0
            || RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<uint8_t*>(data.data()), &size)
                == ERROR_SUCCESS) {
            data.resize(size);
            // Up to the first zero byte: the terminator, or an embedded zero.
            result = std::string(data.c_str());
        }
    }
    RegCloseKey(key);
    return result;
}

int32_t GetProfileInt(const char* section, const char* entry, int32_t defaultValue)
{
    const std::string path = SectionKey(section);
    if (path.empty() || entry == nullptr) return defaultValue;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return defaultValue;
    int32_t result = defaultValue;
    DWORD type = 0;
    uint32_t value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<uint8_t*>(&value), &size) == ERROR_SUCCESS
        && type == REG_DWORD && size == sizeof value)
        result = static_cast<int32_t>(value);
    RegCloseKey(key);
    return result;
}

namespace {

bool WriteValue(const char* section, const char* entry, DWORD type, const uint8_t* data, DWORD size)
{
    const std::string path = SectionKey(section);
    if (path.empty()) return false;
    if (entry == nullptr) {
        // The platform's meaning: no entry deletes the whole section.
        const LONG result = RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str());
        return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    LONG result;
    if (data == nullptr) {
        result = RegDeleteValueA(key, entry);
        if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
    } else {
        result = RegSetValueExA(key, entry, 0, type, data, size);
    }
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

}  // namespace

bool WriteProfileString(const char* section, const char* entry, const char* value)
{
    if (value == nullptr) return WriteValue(section, entry, REG_SZ, nullptr, 0);
    const std::string text(value);
    return WriteValue(
        section, entry, REG_SZ, reinterpret_cast<const uint8_t*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

bool WriteProfileInt(const char* section, const char* entry, int32_t value)
{
    // Stored as the platform stores it: four bytes, this machine's order.
    const uint32_t bits = static_cast<uint32_t>(value);
    return WriteValue(section, entry, REG_DWORD, reinterpret_cast<const uint8_t*>(&bits), sizeof bits);
}
