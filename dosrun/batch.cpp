/*
 * Carries out a list of runs from a text file inside one process, handing each run's words to a
 * function supplied by the caller. Each non-empty line is parsed, the environment, folder and
 * standard streams are switched, the function is called, and everything is put back before the
 * status is written. One RunPlace holds the batch's own streams and folder throughout, while an
 * EnvironmentChange lives for a single run. A bad line or a failed setup ends the batch, but a
 * run's own status does not.
 */
#include "dosrun/batch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int BATCH_FAILED = 255;

// An empty dir keeps the batch's folder, and an empty status means that no status file is written.
struct BatchRun {
    std::string dir, in = "/dev/null", out = "/dev/null", err = "/dev/null", status;
    std::vector<std::pair<std::string, std::string>> env;  // NAME, VALUE
    std::vector<std::string> unset;
    std::vector<std::string> args;
};

// A backslash before any character other than t or n is dropped and the character kept, so a
// doubled backslash gives one. A lone backslash at the end stays.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return out;
}

bool parse_line(const std::string& line, BatchRun* run, std::string* error) {
    size_t at = 0;
    // With <=, a tab at the end of the line yields one more, empty field, which is refused for
    // having no '='.
    while (at <= line.size()) {
        size_t tab = line.find('\t', at);
        if (tab == std::string::npos) tab = line.size();
        std::string field = line.substr(at, tab - at);
        at = tab + 1;
        size_t equals = field.find('=');
        if (equals == std::string::npos) {
            *error = "a field without '=': " + field;
            return false;
        }
        // Unescaping comes after the split at tabs, so a value can contain an escaped tab. Only
        // the first '=' ends the key.
        std::string key = field.substr(0, equals), value = unescape(field.substr(equals + 1));
        // A repeated single-valued key keeps its last value, while unset, arg and env add up in
        // order. The field env=A=b=c sets A to b=c.
        if (key == "dir") run->dir = value;
        else if (key == "in") run->in = value;
        else if (key == "out") run->out = value;
        else if (key == "err") run->err = value;
        else if (key == "status") run->status = value;
        else if (key == "unset") run->unset.push_back(value);
        else if (key == "arg") run->args.push_back(value);
        else if (key == "env" && value.find('=') != std::string::npos)
            run->env.push_back({value.substr(0, value.find('=')), value.substr(value.find('=') + 1)});
        else {
            *error = "an unknown field: " + field;
            return false;
        }
    }
    return true;
}

// The runner's environment as a run changes it, to be put back afterwards.
class EnvironmentChange {
public:
    explicit EnvironmentChange(const BatchRun& run) {
        // Removals come first, so a name that is both unset and set ends up set.
        for (const std::string& name : run.unset) change(name, nullptr);
        for (const auto& kv : run.env) change(kv.first, kv.second.c_str());
    }
    ~EnvironmentChange() {
        // Undone newest first: a name changed twice is saved twice, and only its first entry holds
        // the original value, which must be applied last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second.first) setenv(it->first.c_str(), it->second.second.c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }

private:
    void change(const std::string& name, const char* value) {
        const char* old = getenv(name.c_str());
        // The old value is copied before setenv can invalidate the pointer; the flag tells an
        // unset variable from an empty one.
        saved_.push_back({name, {old != nullptr, old ? old : ""}});
        if (value) setenv(name.c_str(), value, 1);
        else unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// Standard streams and the folder of one run; the batch's own are put back by restore.
class RunPlace {
public:
    RunPlace() : in_(dup(0)), out_(dup(1)), err_(dup(2)), cwd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~RunPlace() {
        for (int fd : {in_, out_, err_, cwd_})
            if (fd >= 0) close(fd);
    }
    bool ready() const { return in_ >= 0 && out_ >= 0 && err_ >= 0 && cwd_ >= 0; }

    bool enter(const BatchRun& run) {
        // The folder changes first, so relative in, out and err paths are resolved inside it.
        if (!run.dir.empty() && chdir(run.dir.c_str()) != 0) return false;
        int in = open(run.in.c_str(), O_RDONLY | O_CLOEXEC);
        int out = open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Equal paths share one descriptor and so one file offset; opened twice, the two streams
        // would overwrite each other.
        int err = run.err == run.out ? out : open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = in >= 0 && out >= 0 && err >= 0 && dup2(in, 0) == 0 && dup2(out, 1) == 1 && dup2(err, 2) == 2;
        // A shared descriptor is replaced by -1 here so that it is not closed twice.
        for (int fd : {in, out, err == out ? -1 : err})
            if (fd >= 0) close(fd);
        return ok;
    }
    void restore() {
        // Buffered output must leave while 1 and 2 still point to the run's files, or it would
        // land in the batch's streams.
        fflush(stdout);
        fflush(stderr);
        dup2(in_, 0);
        dup2(out_, 1);
        dup2(err_, 2);
        if (fchdir(cwd_) != 0) {
        }
    }

private:
    int in_, out_, err_, cwd_;
};

int batch_fail(const std::string& message) {
    fprintf(stderr, "dosrun: --batch: %s\n", message.c_str());
    return BATCH_FAILED;
}

}  // namespace

int run_batch(const char* path, RunFn run_program) {
    std::ifstream file(path);
    if (!file) return batch_fail(std::string(path) + ": " + strerror(errno));
    RunPlace place;
    if (!place.ready()) return batch_fail(strerror(errno));
    std::string line, error;
    while (std::getline(file, line)) {
        if (line.empty()) continue;
        BatchRun run;
        if (!parse_line(line, &run, &error)) return batch_fail(error);
        int status = BATCH_FAILED;
        {
            EnvironmentChange env(run);
            if (!place.enter(run)) {
                // The message below must reach the batch's own standard error, so the streams go
                // back first.
                place.restore();
                return batch_fail("cannot set up the run in " + run.dir + ": " + strerror(errno));
            }
            std::vector<std::string> words = {"dosrun"};
            words.insert(words.end(), run.args.begin(), run.args.end());
            std::vector<char*> argv;
            // These pointers lead into words, which must not change size until the run returns.
            for (std::string& w : words) argv.push_back(&w[0]);
            argv.push_back(nullptr);
            status = run_program(int(words.size()), argv.data());
            place.restore();
        }
        if (!run.status.empty()) {
            // The folder is already restored, so a relative status path is resolved against the
            // batch's folder, not the run's dir.
            std::ofstream(run.status) << status << "\n";
        }
    }
    return 0;
}
