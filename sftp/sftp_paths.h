// The paths a transfer derives from the ones it was given: a file name placed into a folder
// target, the remote parent folder an upload checks, the local folder a download writes into.
// Remote paths keep the server's conventions (either separator is recognised where a name is
// taken out of one); local paths use "/".
#pragma once

#include <string>
#include <string_view>

namespace bvk {

// The text after the last "/" or "\" of a remote path; all of it when there is none.
std::string_view RemoteLastComponent(std::string_view path);

// An upload whose remote target is a folder: the folder, "/" unless it ends with one, the
// name. An empty folder (the server's starting folder) gives the bare name.
std::string RemoteChildPath(std::string_view folder, std::string_view name);

// The folder an upload's target would be created in: everything up to and including the last
// "/" or "\", with "\" turned into "/"; empty when the path holds neither.
std::string RemoteParentFolder(std::string_view path);

// The text after the last "/" of a local path; all of it when there is none.
std::string_view LocalLastComponent(std::string_view path);

// A download whose local target is a folder: the folder, "/" unless it ends with one, the
// name. A one-character folder such as "." gets its separator too ("./name", not ".name").
std::string LocalChildPath(std::string_view folder, std::string_view name);

// The folder that must exist for a download to a new local file: everything up to and
// including the last "/"; the current folder "." for a bare file name.
std::string LocalFolderPart(std::string_view path);

}  // namespace bvk
