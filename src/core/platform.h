#pragma once
// Services of the operating system's shell: the administrator check and the
// elevated relaunch (Windows only). Other systems check for the superuser.

#include <optional>
#include <string>
#include <vector>

// Whether the process runs with administrator (superuser) rights. Empty when the
// question itself failed.
std::optional<bool> platform_is_admin();

// Relaunches the program elevated with the same arguments and waits for it.
// Returns its exit code, or empty when there is no relaunch on this system, the
// user declined the prompt or the launch failed (`error` then says why).
std::optional<int> platform_relaunch_elevated(const std::vector<std::string>& argv, std::string& error);

// The elevation step of start-up with its standard-output lines. Returns the exit
// code of an elevated instance that ran in place of this one, or empty to go on.
std::optional<int> test_if_admin(const std::vector<std::string>& argv);

// Keeps memory that the program frees in its own heap instead of handing it back to
// the system at once. Every scan allocates and frees a few megabytes of series per
// pair; getting the pages from the system again costs more than the analysis itself.
// Call first thing in main(). Does nothing where the C library has no such setting.
void keep_freed_memory();
