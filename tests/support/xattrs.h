// Extended attributes and access ACLs for tests, through the system's own calls: no tools, so
// the tests need no package, and what is compared is what the file system holds.
#pragma once

#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <string>

// The ACL tags, and the id of entries that name no user or group.
constexpr std::uint32_t kAclUserObj = 0x01;
constexpr std::uint32_t kAclUser = 0x02;
constexpr std::uint32_t kAclGroupObj = 0x04;
constexpr std::uint32_t kAclMask = 0x10;
constexpr std::uint32_t kAclOther = 0x20;
constexpr std::uint32_t kAclNoId = 0xFFFFFFFF;
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// An ACL as the kernel stores it: a version, then (tag, permissions, id) entries in order of
// tag and id.
inline std::string AclBytes(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  constexpr std::uint32_t kAclVersion = 2;
  std::string bytes(reinterpret_cast<const char*>(&kAclVersion), sizeof kAclVersion);
  for (const auto& [tag, perm, id] : entries) {
    const auto tag16 = static_cast<std::uint16_t>(tag);
    const auto perm16 = static_cast<std::uint16_t>(perm);
    bytes.append(reinterpret_cast<const char*>(&tag16), sizeof tag16);
    bytes.append(reinterpret_cast<const char*>(&perm16), sizeof perm16);
    bytes.append(reinterpret_cast<const char*>(&id), sizeof id);
  }
  return bytes;
}

// setfacl -m u:USER:rw on a file of mode 0640: mode 0660 with the mask.
inline std::string UserMayWriteAcl(std::uint32_t user) {
  return AclBytes({{kAclUserObj, 6, kAclNoId},
                   {kAclUser, 6, user},
                   {kAclGroupObj, 4, kAclNoId},
                   {kAclMask, 6, kAclNoId},
                   {kAclOther, 0, kAclNoId}});
}

// An extended attribute's value; "(none)" when the file has none of that name.
inline std::string Xattr(const std::string& file, const char* name) {
  std::array<char, 4096> value{};
  const ssize_t size = lgetxattr(file.c_str(), name, value.data(), value.size());
  return size < 0 ? "(none)" : std::string(value.data(), static_cast<std::size_t>(size));
}

inline bool SetXattr(const std::string& file, const char* name, const std::string& value) {
  return lsetxattr(file.c_str(), name, value.data(), value.size(), 0) == 0;
}
