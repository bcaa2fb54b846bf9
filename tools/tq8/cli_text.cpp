// SPDX-License-Identifier: BSD-2-Clause
#include "cli_text.h"

#include <cstring>
#include <iterator>
#include <string>

// Shared with kHelp below, so the help tables list exactly this spelling.
const char kHelpOption[] = "--help";

namespace {

// The three raw texts serve both encode and trace, so a change to one shows in the help of both
// commands.
const char kRawRate[] =
    "Read the input as headerless samples at HZ samples per second (default 8000); it is "
    "converted to 8000 Hz. Any --raw- option makes the input raw whatever its name; a .raw file, "
    "or standard input that is no audio file libsndfile recognises, is raw in any case. Input "
    "read as raw that starts as an audio file does gets a warning.";
const char kRawChannels[] = "Interleaved channels of raw input, mixed down to one (default 1).";
const char kRawFormat[] =
    "Sample format of raw input: s16le (default), s16be, s24le, s32le, u8 or f32le.";
const char kQuiet[] =
    "Print no progress and no summary; errors and warnings still go to standard error.";
// Fields in order are the long name, the short name, the value's placeholder and the description.
// A null short name moves the option under [OPTIONS] in the synopsis; a null placeholder marks an
// option without a value.
const OptionText kHelp = {kHelpOption, "-h", nullptr, "Print this help."};

const char kFormat[] =
    "Write Ogg TQ8 (ogg) or a .TQS slot file (tqs) whatever OUTPUT's name; without it an OUTPUT "
    "ending in .tq8 is Ogg TQ8 and any other (standard output included) is .TQS.";
const char kTag[] =
    "Store the tag NAME=VALUE in the Ogg TQ8 file (TITLE=..., ARTIST=..., as Vorbis comments); "
    "repeatable. NAME is printable ASCII (space to '}') other than '='; VALUE is any UTF-8 text.";
// A frame is 180 samples at 8000 Hz, or 22.5 ms, so 20 of them make the 450 ms stated.
const char kFramesPerPacket[] = "Frames in each Ogg packet, 1 to 1000 (default 20: 450 ms).";
// 5 seconds is 222.2 frames of 22.5 ms, which is why the text speaks of rounding.
const char kPageSeconds[] =
    "Seconds of speech in each Ogg page (default 5, rounded to whole frames): longer pages cost "
    "fewer bytes of page headers, shorter ones seek more finely and lose less to a damaged "
    "page.";
// Named entries for the Ogg output options, because encode and convert both list them; each table
// holds its own copy.
const OptionText kFormatOption = {"--format", nullptr, "ogg|tqs", kFormat};
const OptionText kTagOption = {"--tag", nullptr, "NAME=VALUE", kTag};
const OptionText kFramesPerPacketOption = {"--frames-per-packet", nullptr, "N", kFramesPerPacket};
const OptionText kPageSecondsOption = {"--page-seconds", nullptr, "S", kPageSeconds};

// The order of the entries is the order in which the synopsis, the help and the man page show
// them.
const OptionText kEncodeOptions[] = {
    kFormatOption,
    kTagOption,
    kFramesPerPacketOption,
    kPageSecondsOption,
    {"--raw-rate", nullptr, "HZ", kRawRate},
    {"--raw-channels", nullptr, "N", kRawChannels},
    {"--raw-format", nullptr, "FMT", kRawFormat},
    {"--quiet", "-q", nullptr, kQuiet},
    kHelp,
};

const OptionText kConvertOptions[] = {
    kFormatOption,
    kTagOption,
    kFramesPerPacketOption,
    kPageSecondsOption,
    {"--allow-loss", nullptr, nullptr,
     "Write a silent frame for each frame lost in a damaged page of the input, and say how many, "
     "instead of refusing the input."},
    kHelp,
};

// The bound on B under --loss follows from the two-state model: with bursts of B slots, the kept
// runs between them average B * (100 - P) / P slots, which cannot be below 1. For 5:3 they average
// 57 slots; for P = 75, B must be at least 3.
const OptionText kDecodeOptions[] = {
    {"--warp", nullptr, "F",
     "Stretch (F above 1) or compress time by F, from 0.2 to 5.0, without changing the pitch. The "
     "decoder schedules frames by its warp table, so the output's duration is close to, not "
     "exactly, F times the input's: 1.5 gives 1.488 times."},
    {"--comfort-noise", nullptr, "N",
     "Ask the decoder for N comfort-noise frames (22.5 ms each) before the first slot. A "
     "comfort-noise frame repeats the parameters of the last decoded frame; before any frame is "
     "decoded, as here, that is silence."},
    {"--enhance", nullptr, nullptr,
     "Enhance the decoded speech for listening: a small learned filter restores the level the "
     "decoder loses (1 to 2 dB) and, band by band, its spectral balance, with a mild postfilter "
     "(bench/README.md gives the measured effect). The samples are then no longer the exact "
     "output of the decoder; timing and length stay the same."},
    {"--loss", nullptr, "P[:B]",
     "Simulate a channel that loses P percent of the slots (0 to below 100) in bursts of B slots "
     "on average (default 1: single slots), drawn by a two-state model from --seed, and conceal "
     "the lost slots (see --conceal). B must be at least P / (100 - P)."},
    {"--seed", nullptr, "N",
     "Seed of the simulated losses and bit errors, 0 to 4294967295 (default 1), so that a run "
     "repeats; the losses do not change with --ber."},
    {"--loss-pattern", nullptr, "FILE",
     "Lose the slots marked 1 in FILE, which holds one 0 or 1 per slot (white space between them "
     "is ignored; slots past its end are kept), instead of drawing losses: the same pattern for "
     "several runs or codecs. FILE is read as the slots come and no further, so it may be "
     "endless (a pipe). Not with --loss."},
    {"--ber", nullptr, "P",
     "Flip each coded bit of every slot with probability P percent (0 to 100); the padding after "
     "each frame is not on the channel. Above 0 it turns the guard on unless --guard off is "
     "given."},
    {"--conceal", nullptr, "MODE",
     "What replaces a lost slot: repeat (default) plays the last good frame again, 3 dB quieter "
     "each further frame, and the background noise after 6 frames; none plays the background "
     "noise at once (a silent slot). The decoder runs on, so the next good slot decodes as "
     "usual."},
    {"--guard", nullptr, "on|off",
     "Take a slot whose gain leaps implausibly far above the running level (more than any clean "
     "speech does) for lost and conceal it, against loud bursts from bit errors. It stops gross "
     "jumps only: a damaged gain mostly stays within the range of the speech around it, and at "
     "bit error rates up to 2 percent the guard did not fire once on the benchmark's speech "
     "(bench/README.md). Default: on when --ber is above 0, else off."},
    {"--quiet", "-q", nullptr, kQuiet},
    kHelp,
};

const OptionText kInfoOptions[] = {
    {"--json", nullptr, nullptr,
     "Print one JSON object per file instead of text. Bytes of a file name that are not UTF-8 "
     "appear as \\ufffd (U+FFFD), so that the output is always valid JSON."},
    kHelp,
};

// The texts make --start inclusive and --end exclusive, so two adjoining ranges share no frame.
// The 270 samples named under --csv are 33.75 ms.
const OptionText kTraceOptions[] = {
    {"--csv", nullptr, "FILE",
     "Write the table of frames as CSV to FILE (- for standard output), a row as each frame is "
     "coded. time is the centre of the frame's analysis, 270 samples before its newest input "
     "sample. --csv and --svg must name different files."},
    {"--svg", nullptr, "FILE",
     "Draw the waveform, the pitch track by class and the voicing with a time axis into FILE (- "
     "for standard output); the picture's size does not grow with the input's length."},
    {"--start", nullptr, "S",
     "Trace only the frames whose analysis centre lies at or after S seconds (the input is still "
     "coded from its start, so the rows are those of the whole trace)."},
    {"--end", nullptr, "S", "Trace only the frames whose analysis centre lies before S seconds."},
    {"--raw-rate", nullptr, "HZ", kRawRate},
    {"--raw-channels", nullptr, "N", kRawChannels},
    {"--raw-format", nullptr, "FMT", kRawFormat},
    kHelp,
};

// An array of one, so that demo can pass a pointer and a count as the larger tables do.
const OptionText kHelpOnly[] = {kHelp};

// The one list behind command lookup, usage, help and man page; a new command appears in them once
// it is added here. Each options array must be paired with its own std::size, since nothing else
// ties the count to the pointer. The help entry has a null array with count 0, which holds because
// the loops over options test the count before touching the pointer.
const CommandText kCommands[] = {
    {"encode", "INPUT OUTPUT.tqs|.tq8",
     "Compress speech into an Ogg TQ8 file (OUTPUT.tq8: frames packed bit-tight in Ogg pages, "
     "with tags, the exact length and a checksum on every page) or a .TQS file (one 6-byte slot "
     "per frame, no header). INPUT is any audio file libsndfile reads (mixed down to "
     "one channel, its rate converted to 8000 Hz) or headerless .raw samples; - reads standard "
     "input, as the audio file libsndfile recognises in its first bytes or else as raw samples "
     "(SDS of more than 64 KiB only as a file: libsndfile cannot read it from a pipe), and - as "
     "OUTPUT writes standard output (as .TQS unless --format ogg), unless it is a terminal. There "
     "is one frame per 180 samples, the last block padded with silence; an Ogg TQ8 file has 270 "
     "more samples of silence coded at the end, so that its frames hold the whole input past the "
     "encoder's delay, and states the input's length, to which a decoder trims its output. An "
     "OUTPUT named as audio (.wav, .flac, .raw, ...) is refused.",
     kEncodeOptions, std::size(kEncodeOptions)},
    {"decode", "INPUT.tqs|.tq8 OUTPUT",
     "Decode an Ogg TQ8 or .TQS file, told apart by content (- for standard input; an audio "
     "file, another Ogg stream, or data whose first slot is no TQ8 frame is refused) to 8000 Hz "
     "16-bit mono. Ogg TQ8 output is trimmed as the file states: its pre-skip (the encoder's "
     "delay) dropped, its length kept. A page that fails its checksum is dropped and its frames "
     "concealed (as by --conceal), with a warning that counts them; a file cut short decodes "
     "up to its last whole frame, with a warning; a missing or wrong header is refused. Output: "
     ".wav or .raw by OUTPUT's name, or raw samples to standard output for - (unless it is "
     "a terminal) and to a device or FIFO; a name of another format (.tqs, .flac, ...) is "
     "refused. A WAV file of more than 4 GiB of samples becomes RF64, the 64-bit WAV, once "
     "complete; one written to a pipe keeps the sizes of a stream of unknown length. --loss, "
     "--loss-pattern and --ber pass the slots through a simulated lossy channel first.",
     kDecodeOptions, std::size(kDecodeOptions)},
    {"convert", "INPUT.tqs|.tq8 OUTPUT.tq8|.tqs",
     "Copy the frames of a coded file into one of the other kind (.TQS to Ogg TQ8 or back, by "
     "OUTPUT's name or --format; - for the standard streams), unchanged: a .TQS file converted "
     "to .tq8 and back is the same bytes. Ogg to Ogg keeps the header and the tags (--tag adds "
     "to them). Frames lost in a damaged page cannot be copied: such an input is refused, naming "
     "the frames, unless --allow-loss. A .TQS slot with bits set after its frame cannot go into "
     "Ogg and is refused.",
     kConvertOptions, std::size(kConvertOptions)},
    {"info", "INPUT.tqs|.tq8...",
     "Print what each coded file holds (- for standard input): for .TQS its frames, duration, "
     "frame classes, coded bit rate and bytes per second on disk; for Ogg TQ8 also the tags, the "
     "exact stated duration, the file's bit rate, the pre-skip and input rate, and the damaged "
     "pages and lost frames. An audio file, another Ogg stream and data whose first slot is no "
     "TQ8 frame (text, for one) are refused.",
     kInfoOptions, std::size(kInfoOptions)},
    {"trace", "INPUT",
     "Encode INPUT (read as by encode) and write the parameters of every frame: class, pitch, "
     "voicing, energies, level and predictor coefficients. Row k describes slot k of tq8 encode "
     "on the same input. Without --csv or --svg the CSV goes to standard output.",
     kTraceOptions, std::size(kTraceOptions)},
    {"demo", "[OUTDIR]",
     "Speak a sentence with espeak-ng (or take a recorded prompt), then encode it and decode it "
     "at warps 1.0, 0.7 and 1.5 into OUTDIR (default tq8-demo).",
     kHelpOnly, std::size(kHelpOnly)},
    {"help", "[COMMAND]", "Print the help of every command, or of one.", nullptr, 0},
};

// The disk rate comes from the slot size: 6 bytes are 48 bits, and 48 bits every 22.5 ms are 2133
// bit/s. The help wraps this text, while the man page leaves the filling of lines to the
// formatter.
const char kIntro[] =
    "tq8 encodes speech with a harmonic coder (180-sample frames at 8000 Hz, about 1500 bit/s "
    "of coded speech) into Ogg TQ8 files (.tq8: the frames packed bit-tight, about 5 % over "
    "the coded bits) or .TQS files (one frame per 6-byte slot: 2133 bit/s on disk) and "
    "decodes them, through the tq8codec "
    "plug-in. Outputs that are regular files are written to a temporary file beside them and "
    "replace them only when complete; devices, FIFOs and standard output are written as the "
    "slots or samples are made.";

// The variable's name is not in this text; print_help and print_man_page each write TQ8_PLUGIN
// beside it.
const char kEnvironment[] =
    "The plug-in module to load. Without it tq8 looks beside the program, in the build tree, in "
    "the installation's lib/tq8 relative to the program and in the configured installation "
    "folder.";

// The status is kept as text because it is only ever joined into the output; these entries do not
// set what the program returns.
struct ExitText {
  const char *status;
  const char *meaning;
};
const ExitText kExits[] = {
    {"0", "Success."},
    {"1",
     "The input, the output or the plug-in failed; the message says which. No output file "
     "is left, and an existing one is untouched."},
    {"2", "The command line is wrong."},
};

// The comment may be null. Only the man page prints it, as a line ending in a colon before the
// example; the help shows the command line alone.
struct ExampleText {
  const char *line;
  const char *comment;
};
// The help prints these lines unwrapped after two spaces, so a line of more than 77 characters
// would pass the 79 columns kept elsewhere.
const ExampleText kExamples[] = {
    {"tq8 encode interview.flac interview.tqs", "any rate and channel count"},
    {"tq8 decode interview.tqs slower.wav --warp 1.5", "slower, same pitch"},
    {"tq8 info interview.tqs", nullptr},
    {"arecord -f S16_LE -r 8000 -c 1 -t raw | tq8 encode - - > live.tqs", "live, slot by slot"},
    {"tq8 decode live.tqs - | aplay -f S16_LE -r 8000 -c 1", nullptr},
    {"tq8 decode interview.tqs lossy.wav --loss 5:3 --seed 2", "5 % of the slots lost, concealed"},
    {"tq8 encode --raw-rate 16000 --raw-channels 2 in.raw out.tqs", "raw at another rate"},
    {"tq8 trace interview.flac --csv frames.csv --svg frames.svg", nullptr},
};

// Writes text as lines of at most 79 columns, each indented by indent
// spaces; the first line continues a line that is already at column first.
std::string wrapped(const char *text, size_t indent, size_t first) {
  std::string out;
  size_t column = first;
  // Pads only when the line has not reached the indent: first 0 with indent 2 writes two spaces,
  // while first 22 with indent 22 writes none.
  if (column < indent) {
    out.append(indent - column, ' ');
    column = indent;
  }
  // True until a word stands on the current line; it suppresses both the joining space and a line
  // break before the first word.
  bool lineEmpty = true;
  for (const char *p = text; *p;) {
    while (*p == ' ') ++p;
    const char *end = p;
    while (*end && *end != ' ') ++end;
    size_t n = static_cast<size_t>(end - p);
    // Reached when the text ends in spaces, which are dropped.
    if (n == 0) break;
    // The 1 is the joining space. At column 70 a word of 8 characters ends at 79 and stays, while
    // one of 9 moves to the next line. A word too long for any line is written whole on a line of
    // its own, since an empty line is never broken again. Lengths are counted in bytes, which
    // equal columns for ASCII text only.
    if (!lineEmpty && column + 1 + n > 79) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out.append(p, n);
    column += n;
    lineEmpty = false;
    p = end;
  }
  // The closing newline is part of the result, and callers rely on it: entries and sections follow
  // one another without adding their own.
  return out + "\n";
}

// The options with a short form first, then the others as [OPTIONS]:
// "tq8 encode [-h] [-q] [OPTIONS] INPUT OUTPUT.tqs".
std::string synopsis(const CommandText &c) {
  std::string out = std::string("tq8 ") + c.name;
  bool others = false;
  // Short names come out in table order, so encode starts "tq8 encode [-q] [-h] [OPTIONS]". A
  // command without options goes straight to its operands, as in "tq8 help [COMMAND]".
  for (size_t i = 0; i < c.optionCount; ++i) {
    if (c.options[i].shortName)
      out += std::string(" [") + c.options[i].shortName + "]";
    else
      others = true;
  }
  return out + (others ? " [OPTIONS] " : " ") + c.operands;
}

// "-q, --quiet" or "--warp F".
std::string option_label(const OptionText &o) {
  // The parentheses matter: without them the conditional operator would take the rest of the sum
  // into its last branch.
  return (o.shortName ? std::string(o.shortName) + ", " : std::string()) + o.name +
         (o.value ? std::string(" ") + o.value : "");
}

// A name and its description in two columns.
std::string entry(const std::string &name, const char *description) {
  std::string head = "  " + name;
  // Descriptions start at column 22 and need two spaces before them. "  --raw-channels N" has 18
  // characters and is padded by 4; "  --loss-pattern FILE" has 21, so its description starts on
  // the next line.
  if (head.size() + 2 > 22) return head + "\n" + wrapped(description, 22, 0);
  return head + std::string(22 - head.size(), ' ') + wrapped(description, 22, 22);
}

// Used both for one command's help and for each section of the full help. The result ends in a
// newline, from the last wrapped text.
std::string command_help(const CommandText &c) {
  std::string out = "usage: " + synopsis(c) + "\n\n" + wrapped(c.description, 2, 0);
  if (c.optionCount) out += "\noptions:\n";
  for (size_t i = 0; i < c.optionCount; ++i)
    out += entry(option_label(c.options[i]), c.options[i].description);
  return out;
}

// True means only that the stream took the whole text, perhaps into its buffer; callers that must
// know it was written also flush.
bool put(FILE *out, const std::string &text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// Text for a man page: backslashes and hyphens escaped, no line starting
// with a control character.
std::string roff(const char *text) {
  std::string out;
  for (const char *p = text; *p; ++p) {
    // Each test looks at the source character, so the backslashes added here are not escaped
    // again; for the same reason a text must pass through only once. "--help" becomes "\-\-help".
    if (*p == '\\')
      out += "\\e";
    else if (*p == '-')
      out += "\\-";
    else if ((*p == '.' || *p == '\'') && (out.empty() || out.back() == '\n'))
      out += std::string("\\&") + *p;
    else
      out += *p;
  }
  return out;
}

}  // namespace

// The match is exact and case-sensitive, and name must not be null. An unknown name gives null;
// otherwise the pointer leads into the static table and stays valid for the whole run.
const CommandText *find_command_text(const char *name) {
  for (const CommandText &c : kCommands)
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

std::string command_names() {
  std::string names;
  // Leaves out help, giving "encode, decode, convert, info, trace, demo". The separator goes
  // before each name but the first.
  for (const CommandText &c : kCommands)
    if (std::strcmp(c.name, "help") != 0)
      names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

bool print_command_help(FILE *out, const CommandText &command) {
  // The flush brings out write errors that buffering would hide, such as a full disk behind a
  // redirected output.
  return put(out, command_help(command)) && std::fflush(out) == 0;
}

// A null command selects the general line, which lists every command, help included. Nothing is
// flushed here, so true says only that the stream accepted the text.
bool print_usage(FILE *out, const CommandText *command) {
  std::string text;
  if (command) {
    text = "usage: " + synopsis(*command) + "\nTry 'tq8 " + command->name + " --help'.\n";
  } else {
    text = "usage: tq8 COMMAND [OPTIONS] ...  (commands:";
    for (const CommandText &c : kCommands) text += std::string(" ") + c.name;
    text += ")\nTry 'tq8 --help'.\n";
  }
  return put(out, text);
}

bool print_help(FILE *out) {
  std::string text = "usage: tq8 COMMAND [OPTIONS] ...\n       tq8 -h | --help | --version\n\n";
  text += wrapped(kIntro, 0, 0);
  // Each command's help ends its own last line, so the newline in front leaves one blank line
  // between sections.
  for (const CommandText &c : kCommands) text += "\n" + command_help(c);
  text += "\nenvironment:\n" + entry("TQ8_PLUGIN", kEnvironment);
  text += "\nexit status:\n";
  // Two spaces, a one-character status and two more spaces end at column 5, which is the indent
  // and starting column given to wrapped. A longer status would put the first line out of step
  // with the rest.
  for (const ExitText &e : kExits)
    text += std::string("  ") + e.status + "  " + wrapped(e.meaning, 5, 5);
  text += "\nexamples:\n";
  for (const ExampleText &e : kExamples) text += std::string("  ") + e.line + "\n";
  return put(out, text) && std::fflush(out) == 0;
}

bool print_man_page(FILE *out, const char *version) {
  std::string t;
  // The version goes unescaped into a quoted argument, so it must contain no double quote.
  t += std::string(".TH TQ8 1 \"\" \"tq8 ") + version + "\" \"User Commands\"\n";
  t += ".SH NAME\ntq8 \\- encode, decode and inspect TQ8 speech files\n";
  t += ".SH SYNOPSIS\n";
  // Builds the same synopsis as synopsis() but with font changes, so a change to the layout has to
  // be made in both. The .br request keeps the formatter from running the commands together into
  // one paragraph.
  for (const CommandText &c : kCommands) {
    t += std::string(".B tq8 ") + c.name + "\n";
    bool others = false;
    for (size_t i = 0; i < c.optionCount; ++i) {
      if (c.options[i].shortName)
        t += "[\\fB" + roff(c.options[i].shortName) + "\\fR] ";
      else
        others = true;
    }
    t += (others ? "[\\fIOPTIONS\\fR] " : "") + roff(c.operands) + "\n.br\n";
  }
  t += ".B tq8\n\\-h | \\-\\-help | \\-\\-version\n";
  t += ".SH DESCRIPTION\n" + roff(kIntro) + "\n.SH COMMANDS\n";
  for (const CommandText &c : kCommands) {
    // The quotes make the whole heading one argument, spaces included.
    t += ".SS \"tq8 " + std::string(c.name) + " " + roff(c.operands) + "\"\n" +
         roff(c.description) + "\n";
    for (size_t i = 0; i < c.optionCount; ++i) {
      const OptionText &o = c.options[i];
      std::string name = (o.shortName ? roff(o.shortName) + ", " : std::string()) + roff(o.name);
      // .BI sets its arguments in bold and italic by turns and joins them without a space, so the
      // quoted name carries its own: --warp gives a bold "--warp " and an italic F. The
      // placeholder stands unquoted and must be a single word, as those in the tables are. An
      // option without a value needs only .B.
      t += o.value ? ".TP\n.BI \"" + name + " \" " + o.value + "\n" : ".TP\n.B " + name + "\n";
      t += roff(o.description) + "\n";
    }
  }
  t += ".SH ENVIRONMENT\n.TP\n.B TQ8_PLUGIN\n" + roff(kEnvironment) + "\n";
  t += ".SH EXIT STATUS\n";
  for (const ExitText &e : kExits)
    t += std::string(".TP\n.B ") + e.status + "\n" + roff(e.meaning) + "\n";
  t += ".SH EXAMPLES\n";
  for (const ExampleText &e : kExamples) {
    t += ".PP\n";
    if (e.comment) t += roff(e.comment) + ":\n";
    // .nf stops the formatter from refilling the command line and .RS indents it; both are undone
    // in reverse order, so the next example starts from the normal margin.
    t += ".nf\n.RS\n" + roff(e.line) + "\n.RE\n.fi\n";
  }
  return put(out, t) && std::fflush(out) == 0;
}
