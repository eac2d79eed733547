#pragma once

#include <string>

// Files of the data folder. The folder is the user's alone (0700, owned by
// the user, not a link), files are written through a fresh temporary file
// and a rename, and nothing is read through a link.
namespace files {

// Makes the folder and its missing parents (0700); fails when it is a link,
// not a folder, or someone else's. Tightens its mode to 0700.
bool prepareFolder(const std::string &path, std::string *error);
bool read(const std::string &path, std::string *content);
bool writeAtomically(const std::string &path, const std::string &content, std::string *error);
// The absolute, normalised form of path (which need not exist yet).
std::string absolute(const std::string &path);

} // namespace files
