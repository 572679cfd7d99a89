/*
 * Makes one private key file from a recipe by running the chosen tool, then works out the matching
 * public line. MakeKeyFile picks one of the three makers, reads the file back and hands over to
 * PublicLineOf. The makers leave helper files beside the key, such as the unencrypted .plain copy
 * and the .pass file, and PublicLineOf reads them later, so they must not be removed in between.
 * Each step returns false on failure, which ends the chain.
 */
#include "tests/support/peer_key_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "tests/support/peer_process.h"

namespace bvk::test {

namespace {

// How the tools name one algorithm. A null field means that the option is left out or, for
// opensslTraditional, that the form does not exist.
struct AlgorithmArgs {
  const char* keygenType;
  const char* keygenBits;
  const char* opensslAlgorithm;
  const char* opensslOption;       // -pkeyopt value, or null
  const char* opensslTraditional;  // the openssl command that writes the traditional form
};

// For ECDSA the bit count picks the curve, so 521 here goes with P-521. Ed25519 has one fixed size
// and takes no bits. A value outside the enum gives all null fields.
AlgorithmArgs ArgsOf(KeyAlgorithm algorithm) {
  switch (algorithm) {
    case KeyAlgorithm::Rsa:
      return {"rsa", "2048", "RSA", "rsa_keygen_bits:2048", "rsa"};
    case KeyAlgorithm::Dsa:
      return {"dsa", "1024", "DSA", nullptr, "dsa"};
    case KeyAlgorithm::Ed25519:
      return {"ed25519", nullptr, "ED25519", nullptr, nullptr};
    case KeyAlgorithm::Ecdsa256:
      return {"ecdsa", "256", "EC", "ec_paramgen_curve:P-256", "ec"};
    case KeyAlgorithm::Ecdsa384:
      return {"ecdsa", "384", "EC", "ec_paramgen_curve:P-384", "ec"};
    case KeyAlgorithm::Ecdsa521:
      return {"ecdsa", "521", "EC", "ec_paramgen_curve:P-521", "ec"};
  }
  return {};
}

// Writes *error only on failure and *output only on success, so a caller can pass the same error
// string through several steps.
bool Run(const std::vector<std::string>& argv, std::string* error, std::string* output = nullptr) {
  CommandResult result = RunCommand(argv, milliseconds(60000));
  if (!result.ok()) {
    *error = argv[0] + ": " + result.Describe();
    return false;
  }
  if (output != nullptr) *output = result.output;
  return true;
}

// "type base64" of a public key file or of ssh-keygen -y output.
std::string FirstTwoFields(const std::string& line) {
  // "ssh-rsa AAAA test key" gives "ssh-rsa AAAA", since the second search stops at the space
  // before the comment. Text without a space comes back whole, which is what the bare base64 in
  // PublicLineOf relies on.
  size_t first = line.find(' ');
  if (first == std::string::npos) return line;
  size_t second = line.find_first_of(" \r\n", first + 1);
  return line.substr(0, second);
}

// The DSA keys DSA-capable tools make for OpenSSH: 1024-bit p with a 160-bit q.
const char* kDsaParams = "dsa_paramgen_bits:1024";

// An empty pass makes a plain file; -N is given either way, because ssh-keygen would otherwise ask
// for the phrase on the terminal. OpenSsh needs no option of its own, being the tool's default
// format.
bool MakeWithKeygen(const KeyFileRecipe& r, const std::string& path, const std::string& pass,
                    std::string* error) {
  AlgorithmArgs args = ArgsOf(r.algorithm);
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", args.keygenType, "-N", pass, "-C",
                                   "test key",   "-f", path};
  if (args.keygenBits != nullptr) argv.insert(argv.end(), {"-b", args.keygenBits});
  if (r.form == KeyFileForm::Pem) argv.insert(argv.end(), {"-m", "PEM"});
  if (r.form == KeyFileForm::Pkcs8) argv.insert(argv.end(), {"-m", "PKCS8"});
  if (r.form == KeyFileForm::OpenSshGcm) argv.insert(argv.end(), {"-Z", "aes256-gcm@openssh.com"});
  return Run(argv, error);
}

// Works in two steps: genpkey writes an unencrypted key to .plain, then a second command turns it
// into the wanted form at path. The .plain file also serves PublicLineOf, which can read it
// without a pass phrase.
bool MakeWithOpenssl(const KeyFileRecipe& r, const std::string& path, const std::string& pass,
                     std::string* error) {
  AlgorithmArgs args = ArgsOf(r.algorithm);
  std::string plain = path + ".plain";
  std::vector<std::string> generate = {"openssl", "genpkey", "-algorithm", args.opensslAlgorithm,
                                       "-out",    plain};
  if (r.algorithm == KeyAlgorithm::Dsa) {
    // DSA needs parameters first.
    std::string params = path + ".params";
    if (!Run({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", kDsaParams,
              "-pkeyopt", "dsa_paramgen_q_bits:160", "-out", params},
             error)) {
      return false;
    }
    // Replaces the whole command: the algorithm and sizes now come from the parameter file, so
    // -algorithm must not be given as well.
    generate = {"openssl", "genpkey", "-paramfile", params, "-out", plain};
  } else if (args.opensslOption != nullptr) {
    generate.insert(generate.end(), {"-pkeyopt", args.opensslOption});
  }
  if (!Run(generate, error)) return false;
  std::string passArg = "pass:" + pass;
  switch (r.form) {
    case KeyFileForm::Pkcs8:
      // genpkey already writes PKCS#8, so a plain file is just a copy.
      if (!r.encrypted) return Run({"cp", plain, path}, error);
      return Run({"openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", plain, "-passout",
                  passArg, "-out", path},
                 error);
    case KeyFileForm::Pem:
    case KeyFileForm::PemDes3: {
      // Ed25519 ends here: it has no traditional PEM form.
      if (args.opensslTraditional == nullptr) {
        *error = "no traditional form for this algorithm";
        return false;
      }
      std::vector<std::string> argv = {"openssl", args.opensslTraditional, "-in", plain, "-out",
                                       path};
      // Without this flag the rsa command of OpenSSL 3 writes PKCS#8; the dsa and ec commands
      // write the traditional form by themselves and do not get it.
      if (r.algorithm == KeyAlgorithm::Rsa) argv.push_back("-traditional");
      // The cipher matters only when encrypting, so Pem and PemDes3 give the same kind of file for
      // a recipe with encrypted false.
      if (r.encrypted) {
        argv.push_back(r.form == KeyFileForm::PemDes3 ? "-des3" : "-aes256");
        argv.insert(argv.end(), {"-passout", passArg});
      }
      return Run(argv, error);
    }
    default:
      *error = "openssl does not write this form";
      return false;
  }
}

bool MakeWithPuttygen(const KeyFileRecipe& r, const std::string& path, const std::string& pass,
                      std::string* error) {
  AlgorithmArgs args = ArgsOf(r.algorithm);
  // puttygen takes the phrase from a file instead of asking for it. The file is written even when
  // pass is empty, and PublicLineOf gives the same file as the old pass phrase when it opens the
  // key again.
  std::string passFile = path + ".pass";
  if (!WriteWholeFile(passFile, pass, 0600)) {
    *error = "cannot write " + passFile;
    return false;
  }
  std::vector<std::string> argv = {
      "puttygen", "-q", "-t", args.keygenType, "-C", "test key", "--new-passphrase",
      passFile,   "-o", path};
  if (args.keygenBits != nullptr) argv.insert(argv.end(), {"-b", args.keygenBits});
  switch (r.form) {
    case KeyFileForm::Ppk2:
      // The version is named because plain "-O private" is used for version 3 below.
      argv.insert(argv.end(), {"-O", "private", "--ppk-param", "version=2"});
      break;
    case KeyFileForm::Ppk3:
      argv.insert(argv.end(), {"-O", "private"});
      break;
    case KeyFileForm::OpenSsh:
      // Asks for the new OpenSSH format outright, whereas private-openssh below writes the older
      // PEM form for key types that have one.
      argv.insert(argv.end(), {"-O", "private-openssh-new"});
      break;
    case KeyFileForm::Pem:
      argv.insert(argv.end(), {"-O", "private-openssh"});
      break;
    default:
      *error = "puttygen does not write this form";
      return false;
  }
  return Run(argv, error);
}

// The public line, asked of a tool other than the one under test where one reads the file.
bool PublicLineOf(const KeyFileRecipe& r, const KeyFile& file, std::string* line,
                  std::string* error) {
  std::string output;
  // The .ppk forms are read back with puttygen itself. The export goes to a .pub file, which is
  // then read like the one ssh-keygen leaves.
  if (r.tool == KeyTool::Puttygen) {
    std::string passFile = file.path + ".pass";
    if (!Run({"puttygen", file.path, "--old-passphrase", passFile, "-O", "public-openssh", "-o",
              file.path + ".pub"},
             error) ||
        !ReadWholeFile(file.path + ".pub", &output)) {
      return false;
    }
  } else if (r.tool == KeyTool::SshKeygen) {
    if (!ReadWholeFile(file.path + ".pub", &output)) {
      *error = "no " + file.path + ".pub";
      return false;
    }
  } else {
    // ssh-keygen reads what openssl wrote, except Ed25519 in PKCS#8: that one's public key is
    // the last 32 bytes of its DER SubjectPublicKeyInfo.
    std::string plain = file.path + ".plain";
    if (r.algorithm == KeyAlgorithm::Ed25519) {
      std::string der = file.path + ".pub.der";
      std::string bytes;
      if (!Run({"openssl", "pkey", "-in", plain, "-pubout", "-outform", "DER", "-out", der},
               error) ||
          !ReadWholeFile(der, &bytes) || bytes.size() < 32) {
        return false;
      }
      std::string blob;
      // Appends an SSH string: the length as four bytes, highest first, then the bytes. For the 11
      // characters of "ssh-ed25519" the shifts 24, 16, 8 and 0 give 0, 0, 0, 11.
      auto putString = [&](std::string_view s) {
        for (int shift = 24; shift >= 0; shift -= 8) {
          blob.push_back(static_cast<char>(s.size() >> shift));
        }
        blob.append(s);
      };
      putString("ssh-ed25519");
      // The DER form is 44 bytes, a 12-byte header and then the key, so the tail from offset 12 is
      // taken. The blob ends up as 4 + 11 + 4 + 32 = 51 bytes, or 68 base64 characters.
      putString(std::string_view(bytes).substr(bytes.size() - 32));
      // -A keeps the base64 on one line, as an authorized_keys entry must be. The blob goes in as
      // the command's input.
      CommandResult b64 = RunCommand({"openssl", "base64", "-A"}, milliseconds(30000), blob);
      if (!b64.ok()) {
        *error = b64.Describe();
        return false;
      }
      *line = "ssh-ed25519 " + FirstTwoFields(b64.output);
      return true;
    }
    // ssh-keygen refuses a private key file that others may read.
    chmod(plain.c_str(), 0600);
    if (!Run({"ssh-keygen", "-y", "-f", plain}, error, &output)) return false;
  }
  *line = FirstTwoFields(output);
  return !line->empty();
}

}  // namespace

// The order matters: the maker writes the file, its text is read back, and only then is the public
// line derived from what lies on disk. The name in the recipe becomes the file name, so two
// recipes in one folder need different names.
bool MakeKeyFile(const KeyFileRecipe& recipe, const std::string& folder, KeyFile* file,
                 std::string* error) {
  file->path = folder + "/" + recipe.name;
  file->passphrase = recipe.encrypted ? kKeyFilePassphrase : "";
  // A key made before under the same name (a repeated run) is made afresh: ssh-keygen would
  // ask before overwriting it.
  for (const std::string& old : {file->path, file->path + ".pub"}) unlink(old.c_str());
  bool made = false;
  switch (recipe.tool) {
    case KeyTool::SshKeygen:
      made = MakeWithKeygen(recipe, file->path, file->passphrase, error);
      break;
    case KeyTool::Openssl:
      made = MakeWithOpenssl(recipe, file->path, file->passphrase, error);
      break;
    case KeyTool::Puttygen:
      made = MakeWithPuttygen(recipe, file->path, file->passphrase, error);
      break;
  }
  // A tool's own message is kept. The general text is for a tool that reported success but left no
  // readable file, so *error should be empty on entry.
  if (!made || !ReadWholeFile(file->path, &file->text)) {
    if (error->empty()) *error = "no key file " + file->path;
    return false;
  }
  return PublicLineOf(recipe, *file, &file->publicLine, error);
}

}  // namespace bvk::test
