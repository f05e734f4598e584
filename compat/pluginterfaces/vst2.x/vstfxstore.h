// The bank record ("CcnK" / "FBCh") of the VST 2 preset file format, as far as the VST3
// wrapper needs it to write and read states that a VST 2 build of the plug-in could also
// read. Written from the file format: all fields are big-endian 32-bit integers on disk,
// and an opaque chunk of plug-in data starts at byte offset 160.
//
// The wrapper includes this file inside its own namespace, so it must not include anything.

#pragma once

struct fxBank
{
    int chunkMagic;     // 'CcnK'
    int byteSize;       // bytes that follow this field
    int fxMagic;        // 'FBCh' for a bank stored as one opaque chunk
    int version;        // format version, 1 or 2
    int fxID;           // the plug-in's unique ID
    int fxVersion;      // the plug-in's version
    int numPrograms;    // number of programs in the bank
    int currentProgram; // since version 2
    char future[124];   // reserved, zero

    union
    {
        struct
        {
            int size;      // chunk size in bytes
            char chunk[1]; // chunk data, `size` bytes, at offset 160
        } data;
    } content;
};
