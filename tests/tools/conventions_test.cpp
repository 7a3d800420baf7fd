// The built abic tool at the edges users meet: what happens to targets that are devices, FIFOs
// or links, to modes, to interrupted runs, to closed descriptors and to reports that cannot be
// written; the conventions of netpbm-style tools; the notices for inputs reduced to 16 levels;
// and messages that are the tool's own and say the true cause. Each case is a bash command run
// in a fresh folder holding the fixtures, with `abic` standing for the built tool, and a bash
// check run after it that must succeed (it sees the command's output in .out and .err).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "../support/png_maker.h"
#include "../support/tool_images.h"
#include "../support/tool_sandbox.h"
#include "imageio/byte_io.h"
#include "imageio/image.h"
#include "imageio/output_file.h"

namespace {

namespace fs = std::filesystem;
using abic::imageio::Image;
using abic::imageio::OutputFormat;
using abic::imageio::PixelKind;
using abic::test::encoded;
using abic::test::slurp;
using abic::test::spit;

// A case: a bash command, its exit status, and a bash check run after it.
struct Case {
  const char* name;
  const char* command;
  int status;
  const char* check;  // bash; $keep may list more names (as -e NAME) that the case leaves
};

// A case shows as its name in the test's listing.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Runs `script` with bash in `dir`, the tool as the function `abic`; returns the exit status.
int bash(const fs::path& dir, const std::string& script) {
  const fs::path file = dir / ".script";
  spit(file, "tool='" + std::string(ABIC_TOOL) + "'\nabic() { \"$tool\" \"$@\"; }\ncd '" +
                 dir.string() + "' || exit 99\n" + script + "\n");
  const int status = std::system(("bash '" + file.string() + "'").c_str());
  fs::remove(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ToolEdges : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::path(::testing::TempDir()) / "abic_edges_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fixtures_ = root_ / "fixtures";
    fs::create_directory(fixtures_);

    // A 64 x 40 page with a frame and diagonal strokes.
    Image doc;
    doc.header = {64, 40, PixelKind::bilevel};
    doc.pitch = abic::imageio::row_pitch(doc.header);
    doc.pixels.assign(static_cast<size_t>(doc.pitch) * 40, 0);
    for (int32_t y = 0; y < 40; ++y) {
      for (int32_t x = 0; x < 64; ++x) {
        if (x < 2 || y < 2 || x > 61 || y > 37 || (x + 2 * y) % 11 == 0) {
          doc.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      }
    }
    spit(fixtures_ / "doc.pbm", encoded(doc, OutputFormat::pbm));
    // An 8-bit grey ramp and a colour PNG: both lose levels on the way to 16.
    std::string pgm8 = "P5\n40 30\n255\n";
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) pgm8 += static_cast<char>((x * 6 + y) % 256);
    }
    spit(fixtures_ / "grey8.pgm", pgm8);
    abic::test::PngLayout rgb;
    rgb.width = 20;
    rgb.height = 10;
    rgb.color = PNG_COLOR_TYPE_RGB;
    for (uint32_t y = 0; y < rgb.height; ++y) {
      std::vector<uint8_t> row;
      for (uint32_t x = 0; x < rgb.width; ++x) {
        row.insert(row.end(), {static_cast<uint8_t>(x * 12), static_cast<uint8_t>(y * 25), 200});
      }
      rgb.rows.push_back(row);
    }
    const std::vector<uint8_t> png = abic::test::make_png(rgb);
    spit(fixtures_ / "colour.png", std::string(png.begin(), png.end()));
    ASSERT_EQ(bash(fixtures_, "abic encode -q doc.pbm doc.abic && head -c 20 doc.abic > cut.abic"),
              0);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static fs::path root_;
  static fs::path fixtures_;
};

fs::path ToolEdges::root_;
fs::path ToolEdges::fixtures_;

// The files a case may leave besides its own: the fixtures and the captured output.
const char* const kOnlyExpected =
    "extra=$(ls -A | grep -v -x -e doc.pbm -e doc.abic -e cut.abic -e grey8.pgm -e colour.png "
    "-e .out -e .err -e .script $keep); test -z \"$extra\" || { echo \"left: $extra\"; false; }";

const Case kCases[] = {
    // Inputs reduced to 16 levels say so, except with --quiet, and verify words it rightly.
    {"8-bit PGM notice", "abic encode grey8.pgm g.abic", 0,
     "grep -q '^abic: grey8.pgm: notice: 256 grey levels reduced to 16 grey levels' .err && "
     "test $(wc -l < .err) = 3 && keep='-e g.abic'"},
    {"colour PNG notice", "abic encode colour.png c.abic", 0,
     "grep -q '^abic: colour.png: notice: colour reduced to 16 grey levels' .err && "
     "keep='-e c.abic'"},
    {"quiet drops the notice", "abic encode -q grey8.pgm g.abic", 0,
     "test ! -s .err && keep='-e g.abic'"},
    {"verify after reduction", "abic verify grey8.pgm colour.png doc.pbm", 0,
     "test $(grep -c ': identical after the reduction to 16 levels$' .out) = 2 && "
     "grep -q '^doc.pbm: .*: every pixel identical$' .out"},
    {"batch notice", "abic encode -o out grey8.pgm doc.pbm", 0,
     "grep -q 'grey8.pgm: notice: 256 grey levels' .err && ! grep -q 'doc.pbm: notice' .err && "
     "keep='-e out'"},

    // The printed restore command names a new file, and running it restores the image.
    {"restore hint with the original present", "abic encode doc.pbm d.abic", 0,
     "grep -q 'restore with: .* d.abic doc.restored.pbm$' .err && "
     "eval \"$(sed -n 's/^  restore with: //p' .err)\" && cmp doc.restored.pbm doc.pbm && "
     "keep='-e d.abic -e doc.restored.pbm'"},
    {"restore hint past an earlier restore",
     "echo mine > doc.restored.pbm && abic encode doc.pbm d.abic", 0,
     "grep -q 'restore with: .* d.abic doc.restored-2.pbm$' .err && "
     "test \"$(cat doc.restored.pbm)\" = mine && keep='-e d.abic -e doc.restored.pbm'"},

    // Targets that are not regular files are written where they are.
    {"device target",
     "abic encode doc.pbm /dev/null && abic decode --width 64 --height 40 "
     "doc.abic /dev/null",
     0, "test -c /dev/null"},
    {"FIFO target",
     "mkfifo f && { cat f > got & } && abic encode -q doc.pbm f; s=$?; wait; exit $s", 0,
     "test -p f && cmp got doc.abic && keep='-e f -e got'"},
    {"/proc/self/fd/1 onto a file",
     "abic decode --width 64 --height 40 doc.abic /proc/self/fd/1 > o.pbm", 0,
     "cmp o.pbm doc.pbm && keep='-e o.pbm'"},
    {"link to /proc/self/fd/1 and /dev/stdout",
     "ln -s /proc/self/fd/1 so && abic decode --width 64 --height 40 doc.abic so > o.pbm && "
     "abic encode -q doc.pbm /dev/stdout | cat > o.abic",
     0,
     "test -L so && cmp o.pbm doc.pbm && cmp o.abic doc.abic && keep='-e so -e o.pbm -e o.abic'"},
    {"/dev/stdout appended to", "echo first > log && abic encode -q doc.pbm /dev/stdout >> log", 0,
     "{ echo first; cat doc.abic; } | cmp - log && keep='-e log'"},
    {"link to a regular file stays a link",
     "echo old > real.abic && ln -s real.abic link.abic && abic encode -q doc.pbm link.abic", 0,
     "test -L link.abic && cmp real.abic doc.abic && keep='-e real.abic -e link.abic'"},

    // Modes: kept when a file is replaced, from the umask for a new one.
    {"mode kept", "echo old > m.abic && chmod 604 m.abic && abic encode -q doc.pbm m.abic", 0,
     "test $(stat -c %a m.abic) = 604 && cmp m.abic doc.abic && keep='-e m.abic'"},
    {"new file by the umask", "umask 027 && abic encode -q doc.pbm n.abic", 0,
     "test $(stat -c %a n.abic) = 640 && keep='-e n.abic'"},

    // Batches: no output replaces an input; the folder is made.
    {"batch output is an input", "cp doc.pbm x.abic && abic encode -q -o . x.abic doc.pbm", 1,
     "grep -q '^abic: x.abic: its output ./x.abic is one of the files to encode' .err && "
     "cmp x.abic doc.pbm && grep -q '^doc.abic,64,40,bi-level,doc.pbm,' manifest.csv && "
     "! grep -q '^x.abic' manifest.csv && keep='-e x.abic -e manifest.csv'"},
    {"output folder made", "abic encode -q -o new/sub doc.pbm", 0,
     "cmp new/sub/doc.abic doc.abic && keep='-e new'"},

    // No file named: standard input to standard output.
    {"encode stdin to stdout", "abic encode < doc.pbm > s.abic", 0,
     "cmp s.abic doc.abic && grep -q '^standard input: 64 x 40' .err && keep='-e s.abic'"},
    {"encode file to stdout", "abic encode -q doc.pbm > s.abic", 0,
     "cmp s.abic doc.abic && keep='-e s.abic'"},
    {"decode stdin to stdout", "abic decode --width 64 --height 40 < doc.abic > s.pbm", 0,
     "cmp s.pbm doc.pbm && keep='-e s.pbm'"},
    {"verify stdin", "abic verify < doc.pbm", 0,
     "grep -q '^standard input: 64 x 40 bi-level' .out"},

    // PAM input, with alpha laid over white; .pnm output.
    {"PAM BLACKANDWHITE",
     "printf 'P7\\nWIDTH 3\\nHEIGHT 2\\nDEPTH 1\\nMAXVAL 1\\nTUPLTYPE BLACKANDWHITE\\nENDHDR\\n"
     "\\0\\1\\0\\1\\1\\0' > a.pam && abic encode -q a.pam | abic decode --width 3 --height 2 "
     "> a.pbm",
     0, "printf 'P4\\n3 2\\n\\240\\040' | cmp - a.pbm && keep='-e a.pam -e a.pbm'"},
    {"PAM BLACKANDWHITE_ALPHA",
     "printf 'P7\\nWIDTH 3\\nHEIGHT 2\\nDEPTH 2\\nMAXVAL 1\\nTUPLTYPE BLACKANDWHITE_ALPHA\\n"
     "ENDHDR\\n\\0\\1\\0\\0\\1\\1\\1\\0\\0\\1\\1\\1' > a.pam && abic encode -q a.pam | "
     "abic decode --width 3 --height 2 > a.pbm",
     0, "printf 'P4\\n3 2\\n\\200\\100' | cmp - a.pbm && keep='-e a.pam -e a.pbm'"},
    {"PAM GRAYSCALE",
     "printf 'P7\\nWIDTH 3\\nHEIGHT 1\\nDEPTH 1\\nMAXVAL 15\\nTUPLTYPE GRAYSCALE\\nENDHDR\\n"
     "\\0\\7\\17' > a.pam && abic encode a.pam a.abic && abic decode --grey --width 3 "
     "--height 1 a.abic a.pnm",
     0,
     "printf 'P5\\n3 1\\n15\\n\\0\\7\\17' | cmp - a.pnm && ! grep -q notice .err && "
     "keep='-e a.pam -e a.abic -e a.pnm'"},
    {"PAM GRAYSCALE_ALPHA",
     "printf 'P7\\nWIDTH 3\\nHEIGHT 1\\nDEPTH 2\\nMAXVAL 255\\nTUPLTYPE GRAYSCALE_ALPHA\\n"
     "ENDHDR\\n\\377\\0\\0\\377\\0\\200' > a.pam && abic encode a.pam a.abic && "
     "abic decode --grey --width 3 --height 1 a.abic a.pgm",
     0,
     "printf 'P5\\n3 1\\n15\\n\\17\\0\\7' | cmp - a.pgm && grep -q 'a.pam: notice: 256 grey' "
     ".err && keep='-e a.pam -e a.abic -e a.pgm'"},
    {"bi-level .pnm output", "abic decode --width 64 --height 40 doc.abic o.pnm", 0,
     "cmp o.pnm doc.pbm && keep='-e o.pnm'"},

    // Closed standard descriptors: outputs get other numbers, messages go nowhere.
    {"all closed, encode", "abic encode grey8.pgm g.abic <&- >&- 2>&-", 0,
     "abic encode -q grey8.pgm ref.abic && cmp g.abic ref.abic && keep='-e g.abic -e ref.abic'"},
    {"closed stderr, batch",
     "for i in 1 2 3 4 5 6 7 8 9; do cp grey8.pgm g$i.pgm; cp doc.pbm d$i.pbm; done && "
     "abic encode -j 6 -o out g?.pgm d?.pbm 2>&-",
     0,
     "abic encode -q grey8.pgm g.abic && for i in 1 2 3 4 5 6 7 8 9; do cmp out/g$i.abic g.abic "
     "&& cmp out/d$i.abic doc.abic || exit 1; done && rm g?.pgm d?.pbm g.abic && keep='-e out'"},
    {"all closed, decode", "abic decode --width 64 --height 40 doc.abic o.pbm <&- >&- 2>&-", 0,
     "cmp o.pbm doc.pbm && keep='-e o.pbm'"},
    {"closed stderr, failing decode", "abic decode --width 64 --height 40 cut.abic o.pbm 2>&-", 1,
     "test ! -e o.pbm"},
    {"closed stdout, verify", "abic verify doc.pbm >&-", 0, "true"},

    // A signal mid-decode (the input stays open and silent) leaves no file behind. env gives
    // the tool the signals' default actions, which bash takes from background commands.
    {"SIGTERM mid-decode",
     "mkfifo in; env --default-signal \"$tool\" decode --width 64 --height 40 in o.pbm & "
     "p=$!; exec 3> in; sleep 0.5; kill -TERM $p; wait $p; s=$?; exec 3>&-; rm in; exit $s",
     143, "test ! -e o.pbm"},
    {"SIGINT mid-decode",
     "mkfifo in; env --default-signal \"$tool\" decode --width 64 --height 40 in o.pbm & "
     "p=$!; exec 3> in; sleep 0.5; kill -INT $p; wait $p; s=$?; exec 3>&-; rm in; exit $s",
     130, "test ! -e o.pbm"},
    {"SIGHUP mid-decode",
     "mkfifo in; env --default-signal \"$tool\" decode --width 64 --height 40 in o.pbm & "
     "p=$!; exec 3> in; sleep 0.5; kill -HUP $p; wait $p; s=$?; exec 3>&-; rm in; exit $s",
     129, "test ! -e o.pbm"},

    // A report or an image that cannot be written is a failure.
    {"verify to /dev/full", "abic verify doc.pbm > /dev/full", 1,
     "grep -q '^abic: standard output: cannot write the report: No space left' .err"},
    {"decode to /dev/full", "abic decode --width 64 --height 40 doc.abic > /dev/full", 1,
     "grep -q '^abic: standard output: No space left' .err"},
    {"encode to /dev/full", "abic encode doc.pbm > /dev/full", 1,
     "grep -q '^abic: doc.pbm: cannot write standard output: No space left' .err"},
    {"help to /dev/full", "abic --help > /dev/full", 1,
     "grep -q 'cannot write to standard output' .err"},

    // Messages are the tool's own, name the file ("-" in words) and say the true cause.
    {"no command", "abic", 2, "grep -q '^abic: a command is required' .err"},
    {"two commands", "abic verify encode", 2, "grep -q 'one command at a time' .err"},
    {"jobs out of range", "abic encode -j 5000 -o out doc.pbm", 2,
     "grep -q '^abic: --jobs 5000 is too large (at most 4096)' .err"},
    {"option without value", "abic decode --height 4 --width", 2,
     "grep -q '^abic: option --width needs a value' .err"},
    {"decode without size", "abic decode doc.abic o.pbm", 0,
     "grep -q '^abic: doc.abic: size found: 64 x 40 bi-level' .err && cmp o.pbm doc.pbm && "
     "keep='-e o.pbm'"},
    {"unknown top-level option", "abic -q", 2, "grep -q \"^abic: unknown option '-q'\" .err"},
    {"help fits 80 columns",
     "for c in '' encode decode verify probe; do abic $c --help || exit 1; done > h.txt", 0,
     "test -z \"$(awk 'length > 80' h.txt)\" && ! grep -q 'UINT\\|REQUIRED' h.txt && "
     "keep='-e h.txt'"},
    {"cut data on standard input", "abic decode --width 64 --height 40 < cut.abic > o.pbm", 1,
     "grep -q '^abic: standard input: the ABIC data ends before' .err && test ! -s o.pbm && "
     "keep='-e o.pbm'"},
    {"folder as image", "mkdir d && abic encode d d.abic", 1,
     "grep -q '^abic: d: this is a folder, not a file$' .err && keep='-e d'"},
    {"folder as ABIC data", "mkdir d && abic decode --width 64 --height 40 d o.pbm", 1,
     "grep -q '^abic: d: this is a folder, not a file$' .err && keep='-e d'"},
    {"endless device as ABIC data", "abic decode --width 64 --height 40 /dev/zero o.pbm", 1,
     "grep -q '^abic: /dev/zero: this is a device, not a file: its data may never end' .err"},
    {"FIFO as ABIC data",
     "mkfifo p && { cat doc.abic > p & } && abic decode --width 64 --height 40 p o.pbm", 0,
     "cmp o.pbm doc.pbm && keep='-e p -e o.pbm'"},
    {"FIFO as image", "mkfifo p && { cat doc.pbm > p & } && abic encode -q p o.abic", 0,
     "cmp o.abic doc.abic && keep='-e p -e o.abic'"},
    // Black and white only in a grey container is bi-level, as the same page as PBM; --grey
    // keeps it grey, --bi-level thresholds grey, and the kind is said.
    {"two-level PGM codes as its PBM",
     "pamdepth 255 doc.pbm 2>/dev/null > d8.pgm && abic encode d8.pgm d8.abic && "
     "abic encode -q doc.pbm d1.abic",
     0,
     "cmp d8.abic d1.abic && grep -q 'notice: every pixel is exactly black or white' .err && "
     "grep -q 'd8.pgm: 64 x 40 bi-level' .err && keep='-e d8.pgm -e d8.abic -e d1.abic'"},
    // Exactly two colours (blue ink on cream) are bi-level too, the darker black: the same data
    // as the page as PBM, with a notice that names both colours and --grey, which keeps them.
    {"two-colour TIFF codes as its PBM",
     "pamdepth 255 doc.pbm 2>/dev/null | ppmtoppm 2>/dev/null | ppmchange black rgb:1e/3c/96 "
     "white rgb:f5/f0/dc | pnmtotiff -lzw 2>/dev/null > ink.tif && abic encode --json ink.tif "
     "ink.abic && abic verify ink.tif",
     0,
     "cmp ink.abic doc.abic && grep -q '^abic: ink.tif: notice: exactly two colours, #1E3C96 "
     "and #F5F0DC: coded as bi-level, the darker black; decoding gives the bi-level image "
     "(--grey keeps them as grey levels)$' .err && grep -q 'ink.tif: 64 x 40 bi-level' .err && "
     "grep -q '\"reduced\": true, \"message\": \"two colours only, #1E3C96 and #F5F0DC: "
     "coded as bi-level, the darker black\"' .out && "
     "grep -q ': identical after the reduction of its two colours to bi-level$' .out && "
     "keep='-e ink.tif -e ink.abic'"},
    {"--grey keeps two colours grey, and the notice names --bi-level",
     "pamdepth 255 doc.pbm 2>/dev/null | ppmtoppm 2>/dev/null | ppmchange black rgb:1e/3c/96 "
     "white rgb:f5/f0/dc > ink.ppm && abic encode --grey ink.ppm ink.abic",
     0,
     "grep -q 'ink.ppm: 64 x 40 4-bit grey' .err && grep -q 'notice: colour reduced to 16 grey "
     "levels, the most ABIC codes; decoding gives the reduced image (--bi-level codes it as "
     "bi-level instead)$' .err && keep='-e ink.ppm -e ink.abic'"},
    {"--grey keeps a two-level page grey",
     "pamdepth 255 doc.pbm 2>/dev/null > d8.pgm && abic encode --grey d8.pgm d8.abic", 0,
     "grep -q 'd8.pgm: 64 x 40 4-bit grey' .err && keep='-e d8.pgm -e d8.abic'"},
    {"--bi-level --threshold on grey, said and verified",
     "abic encode --json --bi-level --threshold 30 grey8.pgm g.abic && "
     "abic verify --bi-level --threshold 30 grey8.pgm",
     0,
     "grep -q 'made bi-level at the threshold of 30 %' .err && grep -q '\"reduced\": true' .out "
     "&& grep -q 'identical after the reduction to bi-level at the threshold of 30 %$' .out && "
     "keep='-e g.abic'"},
    {"--grey with --bi-level is a usage error", "abic encode --grey --bi-level doc.pbm x.abic", 2,
     "grep -q 'cannot both be given' .err"},
    {"--threshold needs --bi-level", "abic encode --threshold 40 doc.pbm x.abic", 2,
     "grep -q -- '--threshold belongs with --bi-level' .err"},
    {"--json says reduced", "abic encode --json grey8.pgm g.abic", 0,
     "grep -q '\"reduced\": true' .out && keep='-e g.abic'"},
    // encode writes ABIC data only: an image OUT is refused, naming decode and .abic.
    {"encode to an image name", "abic encode doc.pbm out.tif", 2,
     "grep -q \"use 'abic decode'\" .err && grep -q 'NAME.abic' .err && test ! -e out.tif"},
    {"encode to an image name, numbered", "abic encode doc.pbm 'p-%d.PNG'", 2,
     "grep -q '(.png)' .err"},
    // -q on every command.
    {"-q on a single decode", "abic decode -q doc.abic o.pbm", 0,
     "test ! -s .err && cmp o.pbm doc.pbm && keep='-e o.pbm'"},
    {"-q on verify", "abic verify -q grey8.pgm doc.pbm", 0, "test ! -s .err && test ! -s .out"},
    {"-q on probe", "abic probe -q doc.abic", 0, "test ! -s .err && test ! -s .out"},
    // A report that cannot be written is said once.
    {"verify into a full disk", "abic verify doc.pbm > /dev/full", 1,
     "test $(wc -l < .err) = 1 && grep -q 'cannot write the report' .err"},
    // A device as an image input has its own sentence, and is not read.
    {"device as image input", "abic encode /dev/zero z.abic", 1,
     "grep -q '^abic: /dev/zero: this is a device, not a regular file$' .err"},
    // ABIC data given where an image is read points to probe and decode.
    {"verify of ABIC data", "abic verify doc.abic", 1,
     "grep -q \"doc.abic: not an image this tool reads .*'abic probe' .*'abic decode'\" .err"},
    // A batch of which every file failed says that none was encoded.
    {"batch of one failed file",
     "mkdir -p scans && echo junk > scans/x.pbm && abic encode -o d scans/x.pbm", 1,
     "grep -q '1 of 1 file failed; none was encoded' .err && ! grep -q 'the others' .err && "
     "keep='-e scans -e d'"},
    // A manifest or folder decode of which every row failed says that none was decoded.
    {"manifest of one failed row",
     "printf 'file,width,height,kind\\ncut.abic,64,40,bi-level\\n' > m.csv && "
     "abic decode --manifest m.csv -o d",
     1,
     "grep -q '1 of 1 row of m.csv failed; none was decoded' .err && ! grep -q 'the others' .err "
     "&& keep='-e m.csv -e d'"},
    {"folder decode of one failed file", "abic decode --width 64 --height 40 -o d cut.abic", 1,
     "grep -q '1 of 1 file failed; none was decoded' .err && ! grep -q 'the others' .err && "
     "keep='-e d'"},
    // An error JSON line has every field, null where unknown.
    {"error JSON line has every field", "abic decode --json --width 64 --height 40 cut.abic o.pbm",
     1,
     "grep -q '\"output\": \"o.pbm\", \"width\": 64, \"height\": 40, \"kind\": \"bi-level\", "
     "\"bytes_in\": null, \"bytes_out\": null, \"seconds\": [0-9.]*, \"status\": \"error\", "
     "\"reduced\": null, \"message\"' .out"},
    // OUT is read as printf reads a format: %% is a literal %, and any directive but a number
    // field is refused by name, before anything is written.
    {"%% in OUT is a literal %", "abic encode -q doc.pbm 'o-%%d.abic'", 0,
     "cmp 'o-%d.abic' doc.abic && keep='-e o-%d.abic'"},
    {"%0999d in OUT is refused by name", "abic encode -q doc.pbm 'o-%0999d.abic'", 2,
     "grep -q 'holds %0999d, which is no number field' .err"},
    {"%-5d in OUT is refused by name", "abic encode -q doc.pbm 'o-%-5d.abic'", 2,
     "grep -q -- 'holds %-5d, which is no number field' .err"},
    {"%x in OUT is refused by name", "abic encode -q doc.pbm 'o-%x.abic'", 2,
     "grep -q 'holds %x, which is no number field' .err"},
    // -- ends the options of every command: the names after it may start with '-'.
    {"-- ends the options",
     "cp doc.pbm ./-d.pbm && abic encode -- -d.pbm -d.abic && "
     "abic decode -q --width 64 --height 40 -- -d.abic -o.pbm && abic verify -q -- -d.pbm && "
     "abic probe -- -d.abic > probe.txt && abic info -- -d.abic > /dev/null && "
     "abic decode -q --document -p.pdf -- -d.abic -d.abic",
     0,
     "cmp -- -d.abic doc.abic && cmp -- -o.pbm doc.pbm && test -s -p.pdf && "
     // The printed commands put the names after -- too.
     "grep -q -- '--height 40 -- -d.abic -d' probe.txt && "
     "grep -q -- '--height 40 -- -d.abic ' .err && "
     "keep='-e -d.pbm -e -d.abic -e -o.pbm -e -p.pdf -e probe.txt'"},
    // A name is quoted in a message as the core utilities quote it: its control characters
    // escaped, so that none reaches the terminal; JSON carries its bytes, a byte that is not
    // UTF-8 as the lone surrogate U+DCxx.
    {"control characters in a name are escaped",
     "cp cut.abic \"$(printf 'e\\033]0;x\\a.abic')\" && "
     "abic decode --width 64 --height 40 e*.abic o.pbm",
     1, "grep -q -F \"abic: 'e'\\$'\\\\033'']0;x'\\$'\\\\a''.abic': \" .err && keep='-e e.*abic'"},
    {"a name that is not UTF-8 in JSON",
     "cp cut.abic \"$(printf 'n\\377.abic')\" && "
     "abic decode --json --width 64 --height 40 n*.abic o.pbm",
     1,
     "grep -q -F '\"file\": \"n\\udcff.abic\"' .out && grep -q -F \"'n'\\$'\\\\377''.abic'\" .err "
     "&& "
     "keep='-e n.*abic'"},
    {"3 GiB file as ABIC data",
     "truncate -s 3G big.abic && abic decode --width 64 --height 40 big.abic o.pbm", 1,
     "grep -q '^abic: big.abic: the file holds 3221225472 bytes; ABIC data is read whole' .err "
     "&& keep='-e big.abic'"},
};

TEST_P(ToolEdges, Case) {
  const Case& c = GetParam();
  const fs::path dir = root_ / "case";
  fs::create_directory(dir);
  fs::copy(fixtures_, dir, fs::copy_options::recursive);
  const int status = bash(dir, std::string("(") + c.command + ") >.out 2>.err");
  const std::string err = slurp(dir / ".err");
  EXPECT_EQ(status, c.status) << err;
  EXPECT_EQ(bash(dir, std::string("keep=\n{ ") + c.check + "\n} && {\n" + kOnlyExpected + "\n}"), 0)
      << "stderr: " << err << "stdout: " << slurp(dir / ".out").substr(0, 300);
  // No control character but the line feed reaches the terminal.
  for (const char ch : err) {
    const auto byte = static_cast<unsigned char>(ch);
    EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7F)
        << "control character " << int{byte} << ": " << err;
  }
  // Every message is the tool's own.
  for (const char* parser_text : {"A subcommand is required", "required but received", "UINT",
                                  "Run with --help", "The following argument"}) {
    EXPECT_EQ(err.find(parser_text), std::string::npos) << err;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A case's name as a test name: its letters and digits, the rest as single underscores.
std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) {
      name += *p;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, ToolEdges, testing::ValuesIn(kCases), case_name);

// Without O_TMPFILE the temporary file has a name; a signal removes it before the process ends.
TEST(OutputFileSignals, NamedTemporaryIsRemovedWhenTheProcessIsSignalled) {
  std::string pattern = (fs::path(::testing::TempDir()) / "abic_signal_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      abic::imageio::remove_temporaries_on_signals();
      abic::imageio::OutputFile::allow_unnamed(false);
      abic::imageio::OutputFile out;
      const bool opened = out.open((dir / "out.pbm").string()).empty();
      const bool wrote = opened && ::write(out.fd(), "P4\n", 3) == 3;
      if (::write(ready[1], wrote ? "y" : "n", 1) != 1) _exit(3);
      pause();
      _exit(4);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'y');
    // The named temporary file is there while the child runs.
    EXPECT_FALSE(fs::is_empty(dir));
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(fs::is_empty(dir));
  }
  fs::remove_all(dir);
}

}  // namespace
