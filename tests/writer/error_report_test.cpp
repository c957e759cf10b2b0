/*
 * Pins down how the writer reports errors through the global gifError: the text gifPrintError
 * sends to stderr, the reset done by gifGetError, and how long a code lasts. The first two tests
 * set gifError by hand and need no file; the last one brings about real failures and then works a
 * handle through to its close.
 */
#include "writer_fixture.h"

namespace {

using ErrorReportTest = WriterTest;

std::string printed(int16_t code)
{
    gifError = code;
    return captureStderr([] { gifPrintError(); });
}

TEST_F(ErrorReportTest, EveryCodePrintsItsMessage)
{
    // The texts are compared byte by byte, with umlauts as single bytes such as 0x94, so saving
    // them as UTF-8 would break the match. Some literals are split because a hex escape swallows
    // every hex digit behind it: "\x94" followed directly by "ff" would be read as one number.
    const struct {
        int16_t code;
        const char *text;
    } cases[] = {
        {GIF_ERR_OPEN, "\nGIF-Fehler: Konnte Datei nicht \x94" "ffnen.\n"},
        {GIF_ERR_WRITE, "\nGIF-Fehler: Konnte Datei nicht schreiben.\n"},
        {GIF_ERR_SD_SET, "\nGIF-Fehler: SD bereits gesetzt.\n"},
        {GIF_ERR_ID_ACTIVE, "\nGIF-Fehler: ID noch aktiv.\n"},
        {GIF_ERR_NO_COLORTABLE, "\nGIF-Fehler: Farbtabelle undefiniert.\n"},
        {GIF_ERR_TOO_MANY_PIXELS, "\nGIF-Fehler: Zu viele Bildpunkte.\n"},
        {GIF_ERR_NO_MEMORY, "\nGIF-Fehler: Speicher fehlt.\n"},
        {GIF_ERR_DISK_FULL, "\nGIF-Fehler: Schreiben nicht m\x94glich (Platte voll?).\n"},
        {GIF_ERR_CLOSE, "\nGIF-Fehler: Konnte Datei nicht schlie\xE1" "en.\n"},
        {GIF_ERR_NOT_WRITABLE, "\nGIF-Fehler: Angegebene Datei war nicht zum Schreiben ge\x94" "ffnet.\n"},
        {GIF_ERR_IMAGE_INCOMPLETE, "\nGIF-Fehler: Bild unvollst\x84ndig.\n"},
        {GIF_ERR_BLOCK_BEFORE_SD, "\nGIF-Fehler: Block vor dem SD.\n"},
        {GIF_ERR_ID_BEFORE_SD, "\nGIF-Fehler: ID vor dem SD.\n"},
        {GIF_ERR_VERSION, "\nGIF-Fehler: Unbekannte GIF-Version.\n"},
        {GIF_ERR_ARGUMENT, "\nGIF-Fehler: Argument au\xE1" "erhalb des Bereichs.\n"},
        {GIF_OK, "\nGIF-Fehler(undefiniert) 0.\n"},
        {16, "\nGIF-Fehler(undefiniert) 16.\n"},
        {-1, "\nGIF-Fehler(undefiniert) -1.\n"},
        {-32768, "\nGIF-Fehler(undefiniert) -32768.\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(printed(c.code), c.text) << c.code;
        // Printing only reads the code; clearing it is left to gifGetError or the next successful
        // create.
        EXPECT_EQ(gifError, c.code);
    }
    gifError = GIF_ERR_SD_SET;
    EXPECT_EQ(captureStderr([] { gifPrintError(); gifPrintError(); }),
              "\nGIF-Fehler: SD bereits gesetzt.\n\nGIF-Fehler: SD bereits gesetzt.\n");
}

TEST_F(ErrorReportTest, GetErrorReadsAndResets)
{
    gifError = GIF_ERR_DISK_FULL;
    EXPECT_EQ(gifGetError(), GIF_ERR_DISK_FULL);
    EXPECT_EQ(gifGetError(), GIF_OK);
}

TEST_F(ErrorReportTest, AFailureOutlivesLaterSuccessesUntilACreate)
{
    EXPECT_EQ(gifCreate(dir.file("missing/x.gif").c_str(), 0), nullptr);
    EXPECT_EQ(gifError, GIF_ERR_OPEN);
    // A create that succeeds clears the code the failed one left.
    GifHandle *h = gifCreate(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(gifError, GIF_OK);

    const auto palette = greyPalette(1);
    ASSERT_EQ(gifScreenDescriptor(h, 1, 1, 1, 0, 1, palette.data()), 1);
    // The second screen descriptor is refused on purpose. The comment, image, pixel and close
    // after it succeed, and none of them may clear or replace its code.
    EXPECT_EQ(gifScreenDescriptor(h, 1, 1, 1, 0, 1, palette.data()), 0);
    ASSERT_EQ(gifWriteComment(h, "ok"), 1);
    ASSERT_EQ(gifImageDescriptor(h, 0, 0, 1, 1, 0, 1, nullptr), 1);
    ASSERT_EQ(gifWritePixel(h, 1), 1);
    ASSERT_EQ(gifClose(h), 1);
    EXPECT_EQ(gifError, GIF_ERR_SD_SET);
}

} // namespace
