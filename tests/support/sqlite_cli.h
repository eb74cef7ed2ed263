// The sqlite3 command-line tool as an independent reader (and damager) of backend recording
// files, and a scratch folder to keep them in.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace ox2_test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class scratch_folder {
public:
    explicit scratch_folder(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~scratch_folder() {
        const std::string command = "rm -rf '" + path_ + "'";
        if (!path_.empty() && std::system(command.c_str()) != 0) std::perror("rm");
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    // The path of `name` in the folder (nothing is created).
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline bool path_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs `commands` (SQL or dot-commands) on `database` in the sqlite3 tool; its standard output
// and standard error together. The commands go through a file, never through a shell.
inline std::string sqlite_cli(const std::string& database, const std::string& commands) {
    char script[] = "/tmp/ox2-sql-XXXXXX";
    const int fd = mkstemp(script);
    if (fd < 0) return "(no script file)";
    ::close(fd);
    write_file(script, commands + "\n");
    const std::string output = std::string(script) + ".out";
    const std::string command =
            "sqlite3 -batch '" + database + "' < '" + script + "' > '" + output + "' 2>&1";
    const int rc = std::system(command.c_str());
    std::string result = read_file(output);
    std::remove(script);
    std::remove(output.c_str());
    if (rc != 0) result += "(exit " + std::to_string(rc) + ")";
    return result;
}

}  // namespace ox2_test
