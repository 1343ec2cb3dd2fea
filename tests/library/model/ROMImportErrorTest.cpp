/*
 * Compares the text of import errors with the exact sentences expected. A table pairs errors from
 * the factories with their kind and wording, and one loop checks the three accessors for each row.
 * A second test throws an error and reads it through the base class, then looks at payloads that
 * are blank or empty.
 */
#include <gtest/gtest.h>

#include "library/model/ROMImportError.h"

using namespace vestari;

TEST(ROMImportErrorTest, EveryMessageIsExact) {
    using E = ROMImportError;
    struct Case {
        E error;
        E::Kind kind;
        const char* text;
    };
    // Rows with an empty payload differ: the extension message puts the word none in its place,
    // while the PC-FX disc message just ends after the colon and its space.
    const Case cases[] = {
        {E::unsupportedFileExtension("xyz"), E::Kind::unsupportedFileExtension, "Unsupported ROM extension: xyz"},
        {E::unsupportedFileExtension(""), E::Kind::unsupportedFileExtension, "Unsupported ROM extension: none"},
        {E::missingImportedFile("/r/a.nes"), E::Kind::missingImportedFile, "Imported ROM is missing: /r/a.nes"},
        {E::invalidDescriptorPackageDirectory("pkg"), E::Kind::invalidDescriptorPackageDirectory,
         "Disc package folder is invalid: pkg"},
        {E::missingPlayStationCueTrack("t2.bin"), E::Kind::missingPlayStationCueTrack,
         "Missing PS1 cue track file: t2.bin. Import the complete package or select its containing folder."},
        {E::missingSaturnCueTrack("t.bin"), E::Kind::missingSaturnCueTrack, "Missing Saturn cue track file: t.bin"},
        {E::missingPCFXDiscFile(""), E::Kind::missingPCFXDiscFile, "Missing PC-FX disc file: "},
        {E::missing3DODiscFile("d.iso"), E::Kind::missing3DODiscFile, "Missing 3DO disc file: d.iso"},
        {E::missingDreamcastGDITrack("track03.raw"), E::Kind::missingDreamcastGDITrack,
         "Missing Dreamcast GDI track file: track03.raw"},
        {E::invalidSaturnBIOS("short"), E::Kind::invalidSaturnBIOS, "Invalid Saturn BIOS: short"},
        {E::invalidSaturnISO("g.iso"), E::Kind::invalidSaturnISO, "Invalid Saturn 2048-byte ISO image: g.iso"},
        {E::invalidPCFXBIOS("x.bin"), E::Kind::invalidPCFXBIOS,
         "Invalid PC-FX BIOS: x.bin. Import either the standard BIOS (CRC32 76FFB97A) or the Der Langrisser FX "
         "Chinese BIOS (CRC32 7D8F1FAB)."},
        {E::invalid3DOBIOS("bios.bin"), E::Kind::invalid3DOBIOS,
         "Invalid 3DO BIOS: bios.bin. Import 3do.zip or a recognized Opera BIOS such as panafz1.bin."},
        {E::invalidPC98Firmware("font.rom"), E::Kind::invalidPC98Firmware,
         "Invalid PC-98 firmware: font.rom. Use a known NP2kai BIOS, ITF, sound ROM, or a 2048 x 2048 1-bit "
         "PC-98 font bitmap."},
        {E::unsupportedReviewPackage(), E::Kind::unsupportedReviewPackage,
         "The ZIP package does not contain a supported ROM file."},
    };
    for (const auto& c : cases) {
        // The expected text is added to the failure output, because the rows share this line and
        // the kind alone would not show the wording concerned.
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.description(), c.text);
        EXPECT_EQ(c.error.errorDescription(), c.text);
    }
}

TEST(ROMImportErrorTest, PayloadIsInsertedUnchangedAndCaughtAsError) {
    // No trimming, no quoting: the importer's text stands as given.
    try {
        throw ROMImportError::missingImportedFile("  \"odd\" name ");
    } catch (const Error& e) {
        // The space after the colon and the two leading ones of the payload make three; the
        // trailing space is kept too.
        EXPECT_EQ(e.description(), "Imported ROM is missing:   \"odd\" name ");
        EXPECT_STREQ(e.what(), "Imported ROM is missing:   \"odd\" name ");
    }
    // A single space is not empty, so it is not replaced by none and the text ends in two spaces.
    EXPECT_EQ(ROMImportError::unsupportedFileExtension(" ").description(), "Unsupported ROM extension:  ");
    // An empty payload gets no substitute word here, which leaves the colon, a space and the full
    // stop.
    EXPECT_EQ(ROMImportError::invalidPC98Firmware("").description(),
              "Invalid PC-98 firmware: . Use a known NP2kai BIOS, ITF, sound ROM, or a 2048 x 2048 1-bit PC-98 font "
              "bitmap.");
}
