#include "files/FlacTags.h"

#include "ToolError.h"
#include "files/OutputFiles.h"

#include <FLAC/metadata.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace korvane::render::files
{
namespace
{
struct ChainDeleter
{
    void operator()(FLAC__Metadata_Chain* chain) const { FLAC__metadata_chain_delete(chain); }
};

struct IteratorDeleter
{
    void operator()(FLAC__Metadata_Iterator* iterator) const { FLAC__metadata_iterator_delete(iterator); }
};

struct BlockDeleter
{
    void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};

// Tags that outgrow the padding make libFLAC rewrite the file into "<file>.metadata_edit" beside
// it and rename that over it. After a failed write, or a stop in between, that copy must not stay.
class RewrittenCopy
{
public:
    explicit RewrittenCopy(const juce::File& target)
        : file(target.getSiblingFile(target.getFileName() + ".metadata_edit")), onSignals(file)
    {
    }

    ~RewrittenCopy() { file.deleteFile(); } // gone already after a successful rename

private:
    juce::File file;
    RemovedOnSignals onSignals;
};

// The bytes before the audio frames: the "fLaC" marker and every block with its header.
juce::int64 metadataBytes(FLAC__Metadata_Chain* chain, FLAC__Metadata_Iterator* iterator)
{
    juce::int64 bytes = 4;
    FLAC__metadata_iterator_init(iterator, chain);

    do
        bytes += 4 + (juce::int64)FLAC__metadata_iterator_get_block(iterator)->length;
    while (FLAC__metadata_iterator_next(iterator));

    return bytes;
}

// Data a file system accepted but could not store shows up at the sync.
bool synced(const juce::File& file)
{
    const int descriptor = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    const bool stored = ::fsync(descriptor) == 0 || errno == EINVAL;
    return ::close(descriptor) == 0 && stored;
}
} // namespace

void copyFlacTags(const juce::File& source, const juce::File& target, const juce::File& shownAs)
{
    FLAC__StreamMetadata* found = nullptr;

    if (!FLAC__metadata_get_tags(source.getFullPathName().toRawUTF8(), &found))
        return; // not FLAC, or no comments

    std::unique_ptr<FLAC__StreamMetadata, BlockDeleter> tags(found);

    if (tags->data.vorbis_comment.num_comments == 0)
        return;

    std::unique_ptr<FLAC__Metadata_Chain, ChainDeleter> chain(FLAC__metadata_chain_new());
    std::unique_ptr<FLAC__Metadata_Iterator, IteratorDeleter> iterator(FLAC__metadata_iterator_new());
    const auto path = target.getFullPathName();
    const auto fail = [&shownAs, &chain]
    {
        // On a failed read or write the system's reason (a full disk, say) is in errno.
        juce::String reason = "out of memory";

        if (chain != nullptr)
        {
            const auto status = FLAC__metadata_chain_status(chain.get());
            const bool systemFailure = status == FLAC__METADATA_CHAIN_STATUS_ERROR_OPENING_FILE ||
                                       status == FLAC__METADATA_CHAIN_STATUS_READ_ERROR ||
                                       status == FLAC__METADATA_CHAIN_STATUS_SEEK_ERROR ||
                                       status == FLAC__METADATA_CHAIN_STATUS_WRITE_ERROR ||
                                       status == FLAC__METADATA_CHAIN_STATUS_RENAME_ERROR ||
                                       status == FLAC__METADATA_CHAIN_STATUS_UNLINK_ERROR;
            reason = systemFailure && errno != 0 ? juce::String(std::strerror(errno))
                                                 : juce::String(FLAC__Metadata_ChainStatusString[status]);
        }

        return ToolError("cannot write the tags into " + shownAs.getFullPathName() + ": " + reason);
    };

    errno = 0;

    if (chain == nullptr || iterator == nullptr || !FLAC__metadata_chain_read(chain.get(), path.toRawUTF8()))
        throw fail();

    const juce::int64 audioBytes = target.getSize() - metadataBytes(chain.get(), iterator.get());

    // The encoder's own comment block (its vendor string alone) makes way for the source's.
    FLAC__metadata_iterator_init(iterator.get(), chain.get());
    bool replaced = false;

    do
    {
        if (FLAC__metadata_iterator_get_block_type(iterator.get()) == FLAC__METADATA_TYPE_VORBIS_COMMENT)
        {
            if (!FLAC__metadata_iterator_set_block(iterator.get(), tags.get()))
                throw fail();

            replaced = true;
            break;
        }
    } while (FLAC__metadata_iterator_next(iterator.get()));

    if (!replaced)
    {
        FLAC__metadata_iterator_init(iterator.get(), chain.get()); // at the stream info block

        if (!FLAC__metadata_iterator_insert_block_after(iterator.get(), tags.get()))
            throw fail();
    }

    tags.release(); // the chain owns it now
    FLAC__metadata_chain_sort_padding(chain.get());

    const RewrittenCopy rewrittenCopy(target);
    errno = 0;

    if (!FLAC__metadata_chain_write(chain.get(), true, false))
        throw fail();

    // libFLAC does not check the close of the copy it writes, so a disk that fills up at its very
    // end passes unnoticed: the file must have every audio byte after the new tags.
    if (!synced(target))
        throw ToolError("cannot write the tags into " + shownAs.getFullPathName() + ": " +
                        juce::String(std::strerror(errno)));

    const auto expected = metadataBytes(chain.get(), iterator.get()) + audioBytes;

    if (target.getSize() != expected)
        throw ToolError("cannot write the tags into " + shownAs.getFullPathName() + ": the file came out " +
                        juce::String(target.getSize()) + " bytes long instead of " + juce::String(expected));
}
} // namespace korvane::render::files
