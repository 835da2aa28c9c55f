#pragma once

#include "examdata.h"
#include "filecopy.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <vector>

// A copy of the exam data in a staging folder of the data directory, so that the exam server is
// stopped only for as long as it takes to bring over what changed while the copy was made. The folder
// is laid out like the data directory, so the packer takes the same entries from it. Removed with
// the object.
class Snapshot
{
public:
    Snapshot() = default;
    ~Snapshot();

    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // While the exam server runs: copies data's entries from root into stagingDir, which must not
    // exist yet, noting the state of each file as it was copied. A file that vanishes or shrinks
    // meanwhile is left to bringUpToDate. Refuses before copying when the file system of stagingDir
    // has less room than the data plus a margin; on any other failure too nothing of the folder is
    // left and error says why.
    bool copy(const QString& root, const ExamData& data, const QString& stagingDir, QString& error);

    // With the exam server stopped, data listed anew: makes the folder hold exactly data. Copies again
    // every file that is new, changed since it was copied, or whose times are too close to the copy's
    // start to tell (mustCopyAgain); removes what is gone; gives every folder its attributes. On
    // failure nothing of the folder is left and error says why.
    bool bringUpToDate(const ExamData& data, QString& error);

    QString folder() const { return stagingDir; }
    // Files the last bringUpToDate copied again, and those it removed.
    std::size_t copiedAgain() const { return copiedAgain_; }
    std::size_t removed() const { return removed_; }
    void remove();

    // The room a snapshot of totalBytes asks for: the data itself and a margin for the file system's
    // own blocks and for what the server and the archive write meanwhile.
    static std::uint64_t requiredBytes(std::uint64_t totalBytes);

private:
    struct Copied {
        bool isDirectory = false;
        bool current = false; // the copy holds the file as stamp describes it
        bool listed = false;  // found by the listing being brought over
        FileStamp stamp;
    };
    using Files = std::vector<const ExamData::Entry*>;
    enum class Server { Running, Stopped };

    bool makeFolders(const ExamData& data, QString& error);
    bool copyFiles(const Files& files, Server server, QString& error);
    bool removeWhatIsGone(QString& error);
    bool copyFolderTimes(const ExamData& data, QString& error);
    std::filesystem::path target(const QString& entryPath) const;

    QString stagingDir;
    std::filesystem::path sourceRoot;
    std::int64_t copyStartNs = 0;
    QHash<QString, Copied> copied;
    std::size_t copiedAgain_ = 0;
    std::size_t removed_ = 0;
};

// Whether a file copied in state `copied` and found in state `now` with the server stopped must be
// copied again: it changed, or one of its times is not safely older than copyStartNs (the file
// system's time as the copy began), so that it may have been rewritten with the same size within
// the file system's timestamp granularity after it was copied.
bool mustCopyAgain(const FileStamp& copied, const FileStamp& now, std::int64_t copyStartNs);
