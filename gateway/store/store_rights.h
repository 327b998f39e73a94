// What keeps this user from the store, in words: a store made by the
// service's user is read by people who may lack the rights to it.
#pragma once

#include <string>

namespace gateway {

// "this user (uid 1000) lacks read permission on /var/lib/torva/cell1/gateway.db
// (owner torva, group torva, mode 0640): run as root, as torva or as a member
// of the group torva"; empty when the folder and the file (where it is there)
// allow what `writing` needs.
std::string LackingRights(const std::string& folder, const std::string& file, bool writing);

}  // namespace gateway
