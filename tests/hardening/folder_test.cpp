// Hostile folders, names and manifests given to the built abic tool, one row each: what is
// planted in a fresh folder (links, FIFOs, devices, odd names, a full disk), the command run on
// it, the exit status and words it must give, and what must hold afterwards (a file outside the
// output folder untouched, every size written somewhere, one JSON line a file). A command that
// could block on a FIFO runs under `timeout`, so a hang fails its row instead of the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "../support/tool_sandbox.h"

namespace {

// One case of the table, filled by position, so the order of the fields is part of the table's
// format. The test runs setup, command and holds in that order on the same files. The two JSON
// counts come last because they have defaults, which lets the rows without --json leave them out.
struct Row {
  std::string name;
  // The pbm and pgm functions of kMakers are put in front of this text and no other, so command
  // and holds cannot call them. An empty setup is fine: only the function definitions run, and
  // they succeed.
  std::string setup;    // shell lines that make the folder's files ("abic" is the tool)
  // Handed to a shell, so it may be a chain, a pipeline or a subshell, and the status compared is
  // that of the whole line.
  std::string command;  // the command line under test
  // Compared exactly. A 0 also demands that nothing is written on standard error.
  int code;
  // Looked for as plain substrings, in no particular order. A word that ends in a line break also
  // pins the end of its message, so nothing may follow it on that line.
  std::vector<std::string> words;  // each on standard error
  std::string holds;               // a shell condition true afterwards ("": none)
  // -1 switches the counting off, and json_errors is then not looked at either. A 0 would be a
  // real demand, for no lines at all.
  int json_lines = -1;             // with --json: the lines on standard output
  int json_errors = 0;             // and how many of them say "status": "error"
};

// GoogleTest finds this function through the namespace of Row, so the two must stay in the same
// one. Without it a failing case would be described by a dump of the struct's bytes instead of its
// name.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// Shell functions for the setups: an 8 x 8 PBM page and a 4 x 4 PGM of the 16 levels, byte for
// byte as the decoder writes them back.
const std::string kMakers =
    "pbm() { printf 'P4\\n8 8\\n\\201\\102\\044\\030\\030\\044\\102\\201' > \"$1\"; }; "
    "pgm() { printf 'P5\\n4 4\\n15\\n\\000\\001\\002\\003\\004\\005\\006\\007\\010\\011\\012"
    "\\013\\014\\015\\016\\017' > \"$1\"; }; ";

// An archive arc/ of a.pbm and b.pbm, with its manifest, and a file outside every output folder.
const std::string kArchive =
    "pbm a.pbm; pbm b.pbm; abic encode -q -o arc a.pbm b.pbm; mkdir outside; "
    "echo keep > outside/v.txt; ";

// Runs what follows with reads of arc/manifest.csv failing with EIO after its header and first
// row: the dynamically linked tool, as a static one takes no preloaded library (which is no
// sanitizer runtime, one that would otherwise want to come first). The command's words follow.
const std::string kReadFault =
    std::string("LD_PRELOAD=") + ABIC_READ_FAULT +
    " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
    " ABIC_READ_FAULT_FILE=\"$(realpath arc/manifest.csv)\""
    " ABIC_READ_FAULT_AFTER=$(head -n 2 arc/manifest.csv | wc -c) '" ABIC_DYNAMIC_TOOL "'";

// Command substitution drops the line break that echo wrote, so the text compares equal to the
// bare word. The string is a complete shell condition, and rows join further ones to it with &&.
const std::string kOutsideKept = "test \"$(cat outside/v.txt)\" = keep";

std::vector<Row> road_rows();

std::vector<Row> folder_rows() {
  std::vector<Row> rows = {
      // Writes outside the output folder.
      {"batch: a link under an output's name leads outside",
       "pbm a.pbm; mkdir outside D; echo keep > outside/v.txt; ln -s ../outside/v.txt D/a.abic",
       "abic encode -q -o D a.pbm",
       1,
       {"a.pbm: D/a.abic is a symbolic link; an output folder's files are never written through "
        "a link, so it is left as it is"},
       kOutsideKept + " && test -L D/a.abic"},
      {"batch: a dangling link under an output's name",
       "pbm a.pbm; mkdir outside D; ln -s ../outside/new.abic D/a.abic",
       "abic encode -q -o D a.pbm",
       1,
       {"D/a.abic is a symbolic link"},
       "! test -e outside/new.abic && ! test -e D/manifest.csv"},
      {"batch: a link as the folder's manifest.csv",
       "pbm a.pbm; mkdir outside D; echo keep > outside/v.txt; ln -s ../outside/v.txt "
       "D/manifest.csv",
       "abic encode -q -o D a.pbm",
       1,
       {"D/manifest.csv: it is a symbolic link, not a regular file, so it is no manifest to "
        "update; it is left as it is",
        "abic: D/a.abic: 8 x 8 bi-level, not recorded in the manifest"},
       kOutsideKept + " && test -L D/manifest.csv && test -f D/a.abic"},
      {"batch: a dangling link as the folder's manifest.csv",
       "pbm a.pbm; mkdir outside D; ln -s ../outside/m.csv D/manifest.csv",
       "abic encode -q -o D a.pbm",
       1,
       {"D/manifest.csv: it is a symbolic link"},
       "! test -e outside/m.csv"},
      {"manifest: a link under an output's name leads outside",
       kArchive + "mkdir T; ln -s ../outside/v.txt T/a.pbm",
       "abic decode -q --manifest arc/manifest.csv -o T",
       1,
       {"arc/manifest.csv:2: arc/a.abic: T/a.pbm is a symbolic link"},
       kOutsideKept + " && test -L T/a.pbm && cmp b.pbm T/b.pbm"},
      {"manifest: a dangling link under an output's name, into TIFF",
       kArchive + "mkdir T; ln -s ../outside/new.tif T/a.tif",
       "abic decode -q --to tif --manifest arc/manifest.csv -o T",
       1,
       {"T/a.tif is a symbolic link"},
       "! test -e outside/new.tif && test -f T/b.tif"},
      {"manifest: a link under a PDF's name",
       kArchive + "mkdir T; ln -s ../outside/v.txt T/a.pdf",
       "abic decode -q --to pdf --manifest arc/manifest.csv -o T",
       1,
       {"T/a.pdf is a symbolic link"},
       kOutsideKept + " && test -L T/a.pdf && test -f T/b.pdf"},
      {"single OUT: a link is still written through, as documented",
       "pbm a.pbm; mkdir outside; echo keep > outside/v.txt; ln -s outside/v.txt out.abic",
       "abic encode -q a.pbm out.abic",
       0,
       {},
       "test -L out.abic && ! grep -q keep outside/v.txt"},

      // Hangs: FIFOs and devices, in the output folder or as inputs.
      {"batch: a FIFO under an output's name",
       "pbm a.pbm; mkdir D; mkfifo D/a.abic",
       "timeout 60 abic encode -q -o D a.pbm",
       1,
       {"a.pbm: D/a.abic is a FIFO, not a regular file; an output folder's files replace regular "
        "files only, so it is left as it is"},
       "test -p D/a.abic"},
      {"batch: a FIFO as the folder's manifest.csv",
       "pbm a.pbm; mkdir D; mkfifo D/manifest.csv",
       "timeout 60 abic encode -q -o D a.pbm",
       1,
       {"D/manifest.csv: it is a FIFO, not a regular file",
        "D/a.abic: 8 x 8 bi-level, not recorded in the manifest"},
       "test -p D/manifest.csv"},
      {"batch: a FIFO among the inputs",
       "pbm a.pbm; mkfifo f.pbm",
       "timeout 60 abic encode -q -o D f.pbm a.pbm",
       1,
       {"f.pbm: this is a FIFO, not a regular file; the files of a batch, of a manifest and of "
        "info must be regular files"},
       "grep -q '^a.abic,8,8,bi-level' D/manifest.csv && ! grep -q '^f.abic' D/manifest.csv"},
      {"batch: a device among the inputs",
       "pbm a.pbm",
       "timeout 60 abic encode -q -o D /dev/zero a.pbm",
       1,
       {"/dev/zero: this is a device, not a regular file"},
       "grep -q '^a.abic,' D/manifest.csv"},
      {"manifest: a FIFO under an output's name",
       kArchive + "mkdir T; mkfifo T/a.pbm",
       "timeout 60 abic decode -q --manifest arc/manifest.csv -o T",
       1,
       {"arc/manifest.csv:2: arc/a.abic: T/a.pbm is a FIFO, not a regular file"},
       "test -p T/a.pbm && cmp b.pbm T/b.pbm"},
      {"manifest: a row whose file is a FIFO",
       kArchive + "mkfifo arc/f.abic; echo f.abic,8,8,bi-level >> arc/manifest.csv",
       "timeout 60 abic decode -q --manifest arc/manifest.csv -o T",
       1,
       {"arc/manifest.csv:4: arc/f.abic: this is a FIFO, not a regular file"},
       "cmp a.pbm T/a.pbm && ! test -e T/f.pbm"},
      {"folder decode: a link under an output's name leads outside",
       kArchive + "mkdir fo; ln -s ../outside/v.txt fo/a.pbm",
       "abic decode -q --output-dir fo --width 8 --height 8 arc/a.abic arc/b.abic",
       1,
       {"arc/a.abic: fo/a.pbm is a symbolic link"},
       kOutsideKept + " && test -L fo/a.pbm && cmp b.pbm fo/b.pbm"},
      {"folder decode: a link under a PDF's name",
       kArchive + "mkdir fo; ln -s ../outside/v.txt fo/a.pdf",
       "abic decode -q --to pdf --output-dir fo --width 8 --height 8 arc/a.abic arc/b.abic",
       1,
       {"fo/a.pdf is a symbolic link"},
       kOutsideKept + " && test -L fo/a.pdf && test -f fo/b.pdf"},
      {"folder decode: a FIFO among the files",
       kArchive + "mkfifo arc/f.abic",
       "timeout 60 abic decode -q --output-dir fo --width 8 --height 8 arc/f.abic arc/a.abic",
       1,
       {"arc/f.abic: this is a FIFO, not a regular file"},
       "cmp a.pbm fo/a.pbm && ! test -e fo/f.pbm"},
      {"verify --manifest: a row whose file is a FIFO",
       kArchive + "mkfifo arc/f.abic; echo f.abic,8,8,bi-level >> arc/manifest.csv",
       "timeout 60 abic verify --manifest arc/manifest.csv",
       1,
       {"arc/manifest.csv:4: arc/f.abic: this is a FIFO, not a regular file",
        "3 rows, 2 good, 1 bad"},
       ""},
      {"manifest: a row /dev/zero,16384,16384,grey",
       kArchive + "echo /dev/zero,16384,16384,grey >> arc/manifest.csv",
       "timeout 60 abic decode -q --manifest arc/manifest.csv -o T",
       1,
       {"arc/manifest.csv:4: /dev/zero: this is a device, not a regular file"},
       "! test -e T/zero.pgm"},

      // Sizes recorded nowhere: the ABIC files are kept and every size is said, even with -q.
      {"batch -q: the manifest cannot be written (the file size limit, as a full disk)",
       "for i in $(seq 1 40); do pbm s$i.pbm; done",
       "(trap '' XFSZ; ulimit -f 1; abic encode -q -o D s*.pbm; echo $? > code) 2>&1 >/dev/null "
       "| cat >&2; exit $(cat code)",
       1,
       {"D/manifest.csv: cannot write the manifest: File too large",
        "abic: D/s1.abic: 8 x 8 bi-level, not recorded in the manifest\n",
        "abic: D/s40.abic: 8 x 8 bi-level, not recorded in the manifest\n",
        "abic: D: 40 ABIC files are in no manifest; their sizes are the ones listed above"},
       "! test -e D/manifest.csv && test $(ls D | wc -l) -eq 40"},
      {"batch -q: the folder's manifest.csv is no manifest",
       "pbm a.pbm; mkdir D; echo notes > D/manifest.csv",
       "abic encode -q -o D a.pbm",
       1,
       {"so it is no manifest to update; it is left as it is",
        "abic: D/a.abic: 8 x 8 bi-level, not recorded in the manifest\n",
        "abic: D: 1 ABIC file is in no manifest; its size is the one listed above"},
       "test \"$(cat D/manifest.csv)\" = notes && test -f D/a.abic"},

      // Lost or wrong rows.
      {"a name with a leading space: batched twice, one row, decoded back",
       "pbm ' lead.pbm'",
       "abic encode -q -o D ' lead.pbm' && abic encode -q -o D ' lead.pbm' && "
       "abic decode -q --manifest D/manifest.csv -o T",
       0,
       {},
       "test $(wc -l < D/manifest.csv) -eq 2 && grep -q '^\" lead.abic\",8,8,' D/manifest.csv && "
       "cmp ' lead.pbm' 'T/ lead.pbm'"},
      {"manifest: a quoted file name keeps its blanks",
       kArchive + "echo '\"  a.abic\",8,8,bi-level' >> arc/manifest.csv",
       "abic decode -q --manifest arc/manifest.csv -o T",
       1,
       {"arc/manifest.csv:4: arc/  a.abic: cannot open"},
       "cmp a.pbm T/a.pbm"},
      {"manifest: an unquoted field loses the blanks at its ends",
       "pbm a.pbm; abic encode -q -o arc a.pbm; "
       "printf 'file,width,height,kind\\n  a.abic  , 8 ,8,bi-level \\n' > arc/m.csv",
       "abic decode -q --manifest arc/m.csv -o T",
       0,
       {},
       "cmp a.pbm T/a.pbm"},
      {"manifest: a NUL in the file field",
       kArchive + "printf 'file,width,height,kind\\na.abic\\000b.abic,8,8,bi-level\\n' > arc/m.csv",
       "abic decode -q --manifest arc/m.csv -o T",
       1,
       {"abic: arc/m.csv:2: the file field holds a control character (byte 0x00); the row is "
        "refused"},
       "test -z \"$(ls -A T)\""},
      {"manifest: a line break inside a quoted file name",
       kArchive + "printf 'file,width,height,kind\\n\"a\\nb.abic\",8,8,bi-level\\n' > arc/m.csv",
       "abic decode -q --manifest arc/m.csv -o T",
       1,
       {"arc/m.csv:2: the file field holds a control character (byte 0x0A)"},
       "test -z \"$(ls -A T)\""},
      {"manifest: a control character in a further column",
       kArchive +
           "printf 'file,width,height,kind,note\\na.abic,8,8,bi-level,x\\033y\\n' > arc/m.csv",
       "abic decode -q --manifest arc/m.csv -o T",
       1,
       {"arc/m.csv:2: the note field holds a control character (byte 0x1B)"},
       ""},
      {"manifest: kind gray is grey",
       "pgm g.pgm; abic encode -q -o arc g.pgm; sed -i 's/,grey,/,gray,/' arc/manifest.csv",
       "abic decode -q --manifest arc/manifest.csv -o T",
       0,
       {},
       "grep -q ',gray,' arc/manifest.csv && cmp g.pgm T/g.pgm"},
      {"batch: an input named with a control character",
       "pbm a.pbm; pbm \"$(printf 'b\\tc.pbm')\"",
       "abic encode -q -o D a.pbm \"$(printf 'b\\tc.pbm')\"",
       1,
       {"its name holds a control character, which a manifest row cannot hold"},
       "test $(wc -l < D/manifest.csv) -eq 2 && test $(ls D | wc -l) -eq 2"},

      // --json: exactly one line a file, refused or not.
      {"probe --json: refused files get their lines",
       "pbm a.pbm; : > e.abic; abic encode -q a.pbm a.abic",
       "abic probe --json e.abic a.pbm missing.abic a.abic",
       1,
       {"e.abic: the file is empty", "a.pbm: a PBM image: an image file, not ABIC data"},
       "",
       4,
       3},
      {"decode --json: IN and OUT the same file",
       "pbm a.pbm; abic encode -q a.pbm a.pbm.abic; cp a.pbm.abic a.pbm",
       "abic decode --json --width 8 --height 8 a.pbm a.pbm",
       2,
       {"IN and OUT are the same file"},
       "",
       1,
       1},
      {"encode --json: IN and OUT the same file",
       "pbm a.pbm",
       "abic encode --json a.pbm a.pbm",
       2,
       {"IN and OUT are the same file"},
       "",
       1,
       1},
      {"batch --json: an output folder that cannot be made",
       "pbm a.pbm; pbm b.pbm",
       "abic encode --json -o a.pbm/D a.pbm b.pbm",
       1,
       {"a.pbm/D: cannot create the output folder"},
       "",
       2,
       2},
      {"batch --json: a FIFO input, a linked output and a good file",
       "pbm a.pbm; pbm b.pbm; mkfifo f.pbm; mkdir D; ln -s nowhere D/b.abic",
       "timeout 60 abic encode -q --json -o D f.pbm a.pbm b.pbm",
       1,
       {"f.pbm: this is a FIFO", "D/b.abic is a symbolic link"},
       "",
       3,
       2},
      {"manifest --json: a FIFO row, a NUL row and good rows",
       kArchive +
           "mkfifo arc/f.abic; printf 'f.abic,8,8,bi-level\\na\\000.abic,8,8,bi-level\\n' >> "
           "arc/manifest.csv",
       "timeout 60 abic decode -q --json --manifest arc/manifest.csv -o T",
       1,
       {"arc/f.abic: this is a FIFO"},
       "",
       4,
       2},
      {"manifest --json: an output folder that cannot be made",
       kArchive,
       "abic decode -q --json --manifest arc/manifest.csv -o a.pbm/T",
       1,
       {"a.pbm/T: cannot create the output folder"},
       "",
       2,
       2},
      {"manifest: a device as the manifest",
       "",
       "timeout 60 abic decode -q --manifest /dev/zero -o T",
       1,
       {"/dev/zero: this is a device, not a file: its data may never end"},
       "! test -e T"},
      // info reads regular files alone, refused before they are opened.
      {"info: /dev/zero",
       "",
       "timeout 60 abic info /dev/zero",
       1,
       {"/dev/zero: this is a device, not a regular file"},
       ""},
      {"info: a FIFO with no writer",
       "mkfifo f.abic",
       "timeout 60 abic info f.abic",
       1,
       {"f.abic: this is a FIFO, not a regular file"},
       ""},
      // Names reach the terminal quoted, control characters escaped: no raw ESC, on either
      // stream. The streams are kept in files for the check and given back.
      {"info: a name holding an escape sequence",
       "pbm a.pbm; abic encode -q a.pbm \"$(printf 'esc\\033]0;pwned\\a.abic')\"",
       "abic info esc* > o.txt 2> e.txt; s=$?; cat e.txt o.txt >&2; exit $s",
       0,
       {"'esc'$'\\033'']0;pwned'$'\\a''.abic'"},
       "! grep -q \"$(printf '\\033')\" o.txt e.txt"},
      {"manifest to pdf: a NUL and an escape sequence in document names",
       kArchive + "printf 'file,width,height,kind,document\\na.abic,8,8,bi-level,x\\000y\\n"
                  "b.abic,8,8,bi-level,e\\033]0;x\\n' > arc/d.csv",
       "abic decode -q --manifest arc/d.csv -o T --to pdf 2> e.txt; s=$?; cat e.txt >&2; exit $s",
       1,
       {"arc/d.csv:2: document 'x'$'\\000''y': the document field holds a control character "
        "(byte 0x00); the row is refused",
        "the document name 'x'$'\\000''y' cannot name a file",
        "'T/x'$'\\000''y.pdf' was not written",
        "arc/d.csv:3: document 'e'$'\\033'']0;x': the document field holds a control character"},
       "! grep -q \"$(printf '\\033')\" e.txt && test -z \"$(ls T)\""},
      // JSON carries a name's bytes: a byte that is not UTF-8 as the escape of a lone surrogate
      // (U+DC00 + the byte), so that the output names the real file.
      {"manifest --json: a name that is not UTF-8",
       kArchive + "cp arc/a.abic \"arc/$(printf '\\377').abic\"; printf "
                  "'file,width,height,kind\\n\\377.abic,8,8,bi-level\\n' > arc/ff.csv",
       "abic decode -q --json --manifest arc/ff.csv -o T",
       0,
       {},
       "test -s \"T/$(printf '\\377').pbm\"",
       1,
       0},
      // verify --manifest refuses every row that a decode refuses, by the same rules.
      {"verify --manifest: the rows a decode refuses",
       kArchive + "printf 'file,width,height,kind,document,page,xdpi,ydpi\\n"
                  "a.abic,8,8,bi-level,,,0,0\\na.abic,8,8,bi-level,,,-1,-1\\n"
                  "a.abic,8,8,bi-level,,,nan,nan\\na.abic,8,8,bi-level,,,inf,inf\\n"
                  "a.abic,8,8,bi-level,,,1e308,1e308\\na.abic,8,8,bi-level,d,0,,\\n"
                  "a.abic,8,8,bi-level,e,x,,\\na.abic,8,8,bi-level,../f,1,,\\n"
                  "a.abic,8,8,bi-level,g,1,,\\nb.abic,8,8,bi-level,g,1,,\\n"
                  "b.abic,8,8,bi-level,,,300,300\\n' > arc/bad.csv",
       "abic verify -q --manifest arc/bad.csv",
       1,
       {"arc/bad.csv:2: xdpi: resolution '0' is not a number",
        "arc/bad.csv:3: xdpi: resolution '-1' is not a number",
        "arc/bad.csv:4: xdpi: resolution 'nan' is not a number",
        "arc/bad.csv:5: xdpi: resolution 'inf' is not a number",
        "arc/bad.csv:6: xdpi: resolution '1e308' is not a number",
        "arc/bad.csv:7: the page '0' is not a whole number from 1",
        "arc/bad.csv:8: the page 'x' is not a whole number from 1",
        "arc/bad.csv:9: the document name ../f cannot name a file",
        "arc/bad.csv:11: its page 1 is also that of line 10",
        "arc/bad.csv: 11 rows, 2 good, 9 bad (9 malformed row)"},
       ""},
      {"verify --json: a missing file and a good one",
       "pbm a.pbm",
       "abic verify --json missing.pbm a.pbm",
       1,
       {"missing.pbm: cannot open"},
       "",
       2,
       1},
  };
#if ABIC_TOOL_TAKES_PRELOAD
  // A manifest that cannot be read to its end (EIO after its first row) still gives a JSON
  // line for the row read, not checked or decoded, and one for the rows not reached.
  rows.push_back(
      {"verify --manifest --json: a read error after the first row",
       kArchive,
       kReadFault + " verify -q --json --manifest arc/manifest.csv",
       1,
       {"arc/manifest.csv: the manifest cannot be read to its end: cannot read arc/manifest.csv: "
        "Input/output error"},
       "",
       2,
       2});
  rows.push_back(
      {"decode --manifest --json: a read error after the first row",
       kArchive,
       kReadFault + " decode -q --json --manifest arc/manifest.csv -o T",
       1,
       {"arc/manifest.csv: the manifest cannot be read to its end: cannot read arc/manifest.csv: "
        "Input/output error"},
       "! test -e T",
       2,
       2});
#endif
  for (Row& row : road_rows()) rows.push_back(std::move(row));
  return rows;
}

// Every road of a decode keeps the same promises: a manifest read from a pipe for every --to,
// --no-size-check and --verify-size honoured on each. arc/t.abic is arc/a.abic cut by a byte.
std::vector<Row> road_rows() {
  std::vector<Row> rows;
  for (const std::string to : {"pbm", "png", "tif", "pdf"}) {
    rows.push_back({"piped manifest --to " + to,
                    kArchive,
                    "cd arc && cat manifest.csv | abic decode -q --manifest - -o ../T --to " + to,
                    0,
                    {},
                    "test -s T/a." + to + " && test -s T/b." + to});
  }
  const std::string cut = kArchive + "head -c -1 arc/a.abic > arc/t.abic; " +
                          "printf 'file,width,height,kind\\nt.abic,8,8,bi-level\\n' > arc/t.csv; ";
  // Each road decodes IN: the ABIC file arc/IN.abic of 8 x 8 bi-level, or the manifest
  // arc/IN.csv (t.csv lists arc/t.abic, manifest.csv arc/a.abic and arc/b.abic).
  struct Road {
    std::string name;
    std::string command;
    std::string output;  // what it writes of arc/t.abic or arc/a.abic (IN: t or a)
    std::string good;    // IN for good data
  };
  const std::vector<Road> roads = {
      {"one file", "abic decode -q OPT --width 8 --height 8 arc/IN.abic o.pbm", "o.pbm", "a"},
      {"manifest", "abic decode -q OPT --manifest arc/IN.csv -o T", "T/IN.pbm", "manifest"},
      {"folder", "abic decode -q OPT --output-dir F --width 8 --height 8 arc/IN.abic", "F/IN.pbm",
       "a"},
      {"folder to pdf", "abic decode -q OPT --to pdf -o F --width 8 --height 8 arc/IN.abic",
       "F/IN.pdf", "a"},
      {"document", "abic decode -q OPT --document d.pdf --width 8 --height 8 arc/IN.abic", "d.pdf",
       "a"},
  };
  const auto fill = [](std::string text, const std::string& in, const std::string& option) {
    if (const size_t at = text.find("OPT"); at != std::string::npos) text.replace(at, 3, option);
    for (size_t at; (at = text.find("IN")) != std::string::npos;) text.replace(at, 2, in);
    return text;
  };
  for (const Road& road : roads) {
    const std::string cut_output = fill(road.output, "t", "");
    const std::string good_output = fill(road.output, "a", "");
    rows.push_back({road.name + ": cut data is refused by the size check",
                    cut,
                    fill(road.command, "t", ""),
                    1,
                    {"arc/t.abic: the ABIC data ends before the image is complete"},
                    "! test -e " + cut_output});
    // Without -q, which keeps every road to its errors alone, the notice is said.
    std::string loud = fill(road.command, "t", "--no-size-check");
    loud.replace(loud.find(" -q "), 4, " ");
    rows.push_back({road.name + ": --no-size-check decodes cut data",
                    cut,
                    loud,
                    0,
                    {"arc/t.abic: notice: the data does not fit this size exactly; decoded as it "
                     "is (--no-size-check)"},
                    "test -s " + cut_output});
    rows.push_back({road.name + ": --verify-size proves a good size",
                    cut,
                    fill(road.command, road.good, "--verify-size"),
                    0,
                    {},
                    "test -s " + good_output});
    rows.push_back({road.name + ": --verify-size with --no-size-check",
                    cut,
                    fill(road.command, road.good, "--verify-size --no-size-check"),
                    2,
                    {"--verify-size proves the size that --no-size-check leaves open"},
                    "! test -e " + good_output});
  }
  rows.push_back({"verify --manifest --verify-size proves every row",
                  kArchive,
                  "abic verify -q --verify-size --manifest arc/manifest.csv",
                  0,
                  {"arc/manifest.csv: 2 rows, 2 good, 0 bad"},
                  ""});
  return rows;
}

// Counts the places where part begins in text. It looks at plain text and parses no JSON, so the
// callers' strings must match the tool's output down to the blank after the colon.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after the last hit, not after its end, so overlapping hits
  // count separately: "aa" is found twice in "aaa". The step of one also guarantees progress, and
  // the loop ends when find reports npos.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// ToolSandbox brings the fixture and sh(), and WithParamInterface brings GetParam(). The class is
// empty because everything that differs between the cases is in the Row.
class HostileFolder : public abic::test::ToolSandbox, public testing::WithParamInterface<Row> {};

TEST_P(HostileFolder, IsRefusedAndLeavesEverythingElseAsItWas) {
  const Row& row = GetParam();
  const abic::test::Result made = sh(kMakers + row.setup);
  ASSERT_EQ(made.code, 0) << made.err;
  const abic::test::Result r = sh(row.command);
  EXPECT_EQ(r.code, row.code) << r.err;
  for (const std::string& w : row.words) {
    EXPECT_NE(r.err.find(w), std::string::npos) << "missing: " << w << "\nin:\n" << r.err;
  }
  // A command that succeeds says nothing but the words its row expects (a notice).
  if (row.code == 0 && row.words.empty()) {
    EXPECT_EQ(r.err, "");
  }
  if (!row.holds.empty()) {
    const abic::test::Result after = sh(row.holds);
    EXPECT_EQ(after.code, 0) << "does not hold afterwards: " << row.holds << "\n" << r.err;
  }
  if (row.json_lines >= 0) {
    EXPECT_EQ(count_of(r.out, "\n"), row.json_lines) << r.out;
    EXPECT_EQ(count_of(r.out, "{\"file\": "), row.json_lines) << r.out;
    EXPECT_EQ(count_of(r.out, "\"status\": \"error\""), row.json_errors) << r.out;
  }
}

// A row's name as a test name: its letters and digits, the rest as single underscores.
std::string case_name(const testing::TestParamInfo<Row>& info) {
  // It starts empty, and an underscore is added only to a name that has something in it, so a
  // leading mark or blank leaves no trace.
  std::string name;
  for (const char c : info.param.name) {
    // isalnum is defined only for values of unsigned char and EOF. Where char is signed, a byte
    // above 0x7F would be negative without the cast.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      // Reached only when the last character is not an underscore already, so a run of other
      // characters shrinks to one: "batch: a FIFO under an output's name" becomes
      // batch_a_FIFO_under_an_output_s_name.
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  // GoogleTest requires these names to be non-empty and unique within the suite. Two rows whose
  // names differ only in punctuation or blanks would come out the same, so a new row needs
  // different letters or digits.
  return name;
}

// ValuesIn copies the rows out of the temporary vector, so the reference the test gets from
// GetParam() stays valid while it runs. A row added to folder_rows() becomes a test of its own
// with no further registration.
INSTANTIATE_TEST_SUITE_P(Rows, HostileFolder, testing::ValuesIn(folder_rows()), case_name);

}  // namespace
