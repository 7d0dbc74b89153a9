#pragma once
// The access lists of the Windows platform layer (platform_win.cpp), on their own so
// that they can be checked where the file system keeps none (Wine).
#include <windows.h>

#include <vector>

// An access list granting full control to each of `users` (once each) and nothing to
// anybody else: the Windows form of mode 0600.
std::vector<unsigned char> owner_only_acl(const std::vector<PSID>& users);

// Whether `acl` lets anybody read apart from `trusted`, the system and the
// administrators. A missing list (null) lets everybody.
bool acl_lets_others_read(const ACL* acl, const std::vector<PSID>& trusted);
