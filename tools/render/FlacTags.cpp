#include "FlacTags.h"

#include "CommandLine.h"
#include "OutputFiles.h"

#include <FLAC/metadata.h>

#include <memory>

namespace korvane::render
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
} // namespace

void copyFlacTags(const juce::File& source, const juce::File& target)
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
    const auto fail = [&path] { return ToolError("cannot write the tags into " + path); };

    if (chain == nullptr || iterator == nullptr || !FLAC__metadata_chain_read(chain.get(), path.toRawUTF8()))
        throw fail();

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

    // Tags that outgrow the padding make libFLAC rewrite the file into "<file>.metadata_edit"
    // beside it and rename that over it: a stop in between must not leave that copy behind.
    const RemovedOnSignals rewrittenCopy(target.getSiblingFile(target.getFileName() + ".metadata_edit"));

    if (!FLAC__metadata_chain_write(chain.get(), true, false))
        throw fail();
}
} // namespace korvane::render
