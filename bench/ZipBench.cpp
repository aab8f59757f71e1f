// The zip unpacker on deep archives, against an archive of the same files
// in one folder, in one run. An archive of empty files 1,000 folders deep
// is refused for its depth before anything is written; one of empty files
// at the depth limit is unpacked, each folder made once.
//
//   zip_deep_500_seconds            500 files 1,000 folders deep (1 MB): refused
//   zip_deep_500_over_flat          that time over the 500 files in one folder unpacked
//   zip_deep_500_peak_mib           the memory the refusal adds at its highest
//   zip_deep_19000_seconds          19,000 such files (39 MB): refused
//   zip_deep_19000_peak_mib         the memory that refusal adds at its highest
//   zip_chains_20000_seconds        20,000 files each in 64 folders of its own (7 MB):
//                                   refused for its 1,280,000 folders
//   zip_depth_limit_over_flat       500 files 64 folders deep unpacked, over the flat archive
//   zip_depth_limit_peak_mib        the memory that unpack adds at its highest
//   zip_flat_500_seconds            the 500 files in one folder unpacked

#include "BenchSupport.h"
#include "RawZip.h"

#include "services/support/VLZip.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace vellora;

namespace {

const int kRounds = bench::sized(3, 1);

// An archive of `files` empty files, each `depth` folders deep in one chain
// of folders named "a", or each in a chain of its own.
QByteArray deepArchive(int files, int depth, bool chainEach = false) {
    QByteArray folders;
    for (int level = 0; level < depth; ++level) folders += "a/";
    std::vector<test::RawEntry> entries;
    entries.reserve(std::size_t(files));
    for (int file = 0; file < files; ++file) {
        const QByteArray number = QByteArray::number(file);
        entries.push_back({chainEach ? number + '/' + folders.mid(2) + "f.txt" : folders + number + ".txt", ""});
    }
    return test::rawZip(entries);
}

bool writeArchive(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A field of /proc/self/status in MiB (VmRSS, VmHWM).
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
    return 0;
}

// Starts the resident high-water mark afresh at what is resident now.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Run {
    double seconds = 0;
    double peakMiB = 0;  // the most memory one round added
    bool unpacked = false;
};

// Unpacks `archive` into fresh folders below `scratch`, the best time of
// several rounds.
Run unpack(const QString& archive, const QString& scratch) {
    Run run;
    run.seconds = bench::best(kRounds, [&](int round) {
        const QString destination = scratch + QStringLiteral("/out%1").arg(round);
        resetPeak();
        const double before = statusMiB("VmRSS");
        VLZip zip;
        run.unpacked = zip.unzipFileByURL(archive, destination);
        run.peakMiB = std::max(run.peakMiB, statusMiB("VmHWM") - before);
    });
    for (int round = 0; round < kRounds; ++round)
        QDir(scratch + QStringLiteral("/out%1").arg(round)).removeRecursively();
    return run;
}

}  // namespace

int main() {
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    const QString flat = scratch.filePath(QStringLiteral("flat.zip"));
    const QString deep500 = scratch.filePath(QStringLiteral("deep500.zip"));
    const QString deep19000 = scratch.filePath(QStringLiteral("deep19000.zip"));
    const QString atLimit = scratch.filePath(QStringLiteral("limit.zip"));
    const QString chains = scratch.filePath(QStringLiteral("chains.zip"));
    if (!writeArchive(flat, deepArchive(500, 1)) || !writeArchive(deep500, deepArchive(500, 1000)) ||
        !writeArchive(deep19000, deepArchive(19000, 1000)) ||
        !writeArchive(atLimit, deepArchive(500, int(VLZip::Limits().maxDepth))) ||
        !writeArchive(chains, deepArchive(20000, 64, true))) {
        std::fprintf(stderr, "cannot write the archives\n");
        return 1;
    }

    const Run flatRun = unpack(flat, scratch.path());
    const Run deep500Run = unpack(deep500, scratch.path());
    const Run deep19000Run = unpack(deep19000, scratch.path());
    const Run limitRun = unpack(atLimit, scratch.path());
    const Run chainsRun = unpack(chains, scratch.path());
    if (!flatRun.unpacked || !limitRun.unpacked || deep500Run.unpacked || deep19000Run.unpacked || chainsRun.unpacked) {
        std::fprintf(stderr, "an archive was not unpacked or refused as it should be\n");
        return 1;
    }
    bench::print(stdout, "zip_deep_500_seconds", deep500Run.seconds, "s");
    bench::print(stdout, "zip_deep_500_over_flat", deep500Run.seconds / flatRun.seconds, "ratio");
    bench::print(stdout, "zip_deep_500_peak_mib", deep500Run.peakMiB, "MiB");
    bench::print(stdout, "zip_deep_19000_seconds", deep19000Run.seconds, "s");
    bench::print(stdout, "zip_deep_19000_peak_mib", deep19000Run.peakMiB, "MiB");
    bench::print(stdout, "zip_chains_20000_seconds", chainsRun.seconds, "s");
    bench::print(stdout, "zip_depth_limit_over_flat", limitRun.seconds / flatRun.seconds, "ratio");
    bench::print(stdout, "zip_depth_limit_peak_mib", limitRun.peakMiB, "MiB");
    bench::print(stdout, "zip_flat_500_seconds", flatRun.seconds, "s");
    return 0;
}
