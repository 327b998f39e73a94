/*
 * Tells in words why this user cannot use the store. LackingRights checks the folder's search
 * right first, then its write right when writing, then the file's rights, and returns the first
 * lack it finds, naming the owner, group and mode read by stat so the reader knows whom to run as.
 */
#include "gateway/store/store_rights.h"

#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gateway {
namespace {

std::string UserName(uid_t user) {
  const passwd* entry = getpwuid(user);
  return entry != nullptr ? entry->pw_name : std::to_string(user);
}

std::string GroupName(gid_t group) {
  const struct group* entry = getgrgid(group);
  return entry != nullptr ? entry->gr_name : std::to_string(group);
}

// What this user lacks on `path` of `wanted` (R_OK, W_OK, X_OK), and who may.
std::string Lacking(const std::string& path, int wanted, const char* what) {
  struct stat status {};
  // A path that stat cannot see, such as a file not made yet, counts as lacking nothing, just like
  // one that access allows.
  if (stat(path.c_str(), &status) != 0 || access(path.c_str(), wanted) == 0) return "";
  const std::string owner = UserName(status.st_uid);
  const std::string group = GroupName(status.st_gid);
  // Masking with 07777 keeps only the permission, set-id and sticky bits: a regular file's mode
  // 0100640 prints as 0640.
  return fmt::format("this user ({}) lacks {} permission on {} (owner {}, group {}, mode {:04o}): run as root, as {} "
                     "or as a member of the group {}",
                     UserName(geteuid()), what, path, owner, group, status.st_mode & 07777, owner, group);
}

}  // namespace

std::string LackingRights(const std::string& folder, const std::string& file, bool writing) {
  std::string lacking = Lacking(folder, X_OK, "search (x)");
  if (lacking.empty() && writing) lacking = Lacking(folder, W_OK, "write");
  if (lacking.empty()) lacking = Lacking(file, writing ? R_OK | W_OK : R_OK, writing ? "read and write" : "read");
  return lacking;
}

}  // namespace gateway
