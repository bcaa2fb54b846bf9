#include "cli_text.h"

#include <cstring>
#include <iterator>
#include <string>

const char kHelpOption[] = "--help";

namespace {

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
const OptionText kHelp = {kHelpOption, "-h", nullptr, "Print this help."};

const OptionText kEncodeOptions[] = {
    {"--raw-rate", nullptr, "HZ", kRawRate},
    {"--raw-channels", nullptr, "N", kRawChannels},
    {"--raw-format", nullptr, "FMT", kRawFormat},
    {"--quiet", "-q", nullptr, kQuiet},
    kHelp,
};

const OptionText kDecodeOptions[] = {
    {"--warp", nullptr, "F",
     "Stretch (F above 1) or compress time by F, from 0.2 to 5.0, without changing the pitch. The "
     "decoder schedules frames by its warp table, so the output's duration is close to, not "
     "exactly, F times the input's: 1.5 gives 1.488 times."},
    {"--comfort-noise", nullptr, "N",
     "Ask the decoder for N comfort-noise frames (22.5 ms each) before the first slot. A "
     "comfort-noise frame repeats the parameters of the last decoded frame; before any frame is "
     "decoded, as here, that is silence."},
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

const OptionText kHelpOnly[] = {kHelp};

const CommandText kCommands[] = {
    {"encode", "INPUT OUTPUT.tqs",
     "Compress speech into a .TQS file. INPUT is any audio file libsndfile reads (mixed down to "
     "one channel, its rate converted to 8000 Hz) or headerless .raw samples; - reads standard "
     "input, as the audio file libsndfile recognises in its first bytes or else as raw samples "
     "(SDS of more than 64 KiB only as a file: libsndfile cannot read it from a pipe), and - as "
     "OUTPUT writes standard output, unless it is a terminal. The output has one 6-byte slot per "
     "180 samples, the last block padded with silence. An OUTPUT named as audio (.wav, .flac, "
     ".raw, ...) is refused.",
     kEncodeOptions, std::size(kEncodeOptions)},
    {"decode", "INPUT.tqs OUTPUT",
     "Decode a .TQS file (- for standard input; an audio file is refused) to 8000 Hz 16-bit "
     "mono: .wav or .raw by OUTPUT's name, or raw samples to standard output for - (unless it is "
     "a terminal) and to a device or FIFO; a name of another format (.tqs, .flac, ...) is "
     "refused. A WAV file of more than 4 GiB of samples becomes RF64, the 64-bit WAV, once "
     "complete; one written to a pipe keeps the sizes of a stream of unknown length. --loss, "
     "--loss-pattern and --ber pass the slots through a simulated lossy channel first.",
     kDecodeOptions, std::size(kDecodeOptions)},
    {"info", "INPUT.tqs...",
     "Print the frames, duration and frame classes of each .TQS file (- for standard input), its "
     "coded bit rate and the bytes per second it takes on disk. An audio file is refused.",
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

const char kIntro[] =
    "tq8 encodes speech into .TQS files of a harmonic coder (180-sample frames at 8000 Hz, "
    "one frame per 6-byte slot: about 1500 bit/s of coded speech, 2133 bit/s on disk) and "
    "decodes them, through the tq8codec "
    "plug-in. Outputs that are regular files are written to a temporary file beside them and "
    "replace them only when complete; devices, FIFOs and standard output are written as the "
    "slots or samples are made.";

const char kEnvironment[] =
    "The plug-in module to load. Without it tq8 looks beside the program, in the build tree, in "
    "the installation's lib/tq8 relative to the program and in the configured installation "
    "folder.";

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

struct ExampleText {
  const char *line;
  const char *comment;
};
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
  if (column < indent) {
    out.append(indent - column, ' ');
    column = indent;
  }
  bool lineEmpty = true;
  for (const char *p = text; *p;) {
    while (*p == ' ') ++p;
    const char *end = p;
    while (*end && *end != ' ') ++end;
    size_t n = static_cast<size_t>(end - p);
    if (n == 0) break;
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
  return out + "\n";
}

// The options with a short form first, then the others as [OPTIONS]:
// "tq8 encode [-h] [-q] [OPTIONS] INPUT OUTPUT.tqs".
std::string synopsis(const CommandText &c) {
  std::string out = std::string("tq8 ") + c.name;
  bool others = false;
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
  return (o.shortName ? std::string(o.shortName) + ", " : std::string()) + o.name +
         (o.value ? std::string(" ") + o.value : "");
}

// A name and its description in two columns.
std::string entry(const std::string &name, const char *description) {
  std::string head = "  " + name;
  if (head.size() + 2 > 22) return head + "\n" + wrapped(description, 22, 0);
  return head + std::string(22 - head.size(), ' ') + wrapped(description, 22, 22);
}

std::string command_help(const CommandText &c) {
  std::string out = "usage: " + synopsis(c) + "\n\n" + wrapped(c.description, 2, 0);
  if (c.optionCount) out += "\noptions:\n";
  for (size_t i = 0; i < c.optionCount; ++i)
    out += entry(option_label(c.options[i]), c.options[i].description);
  return out;
}

bool put(FILE *out, const std::string &text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// Text for a man page: backslashes and hyphens escaped, no line starting
// with a control character.
std::string roff(const char *text) {
  std::string out;
  for (const char *p = text; *p; ++p) {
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

const CommandText *find_command_text(const char *name) {
  for (const CommandText &c : kCommands)
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

std::string command_names() {
  std::string names;
  for (const CommandText &c : kCommands)
    if (std::strcmp(c.name, "help") != 0)
      names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

bool print_command_help(FILE *out, const CommandText &command) {
  return put(out, command_help(command)) && std::fflush(out) == 0;
}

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
  for (const CommandText &c : kCommands) text += "\n" + command_help(c);
  text += "\nenvironment:\n" + entry("TQ8_PLUGIN", kEnvironment);
  text += "\nexit status:\n";
  for (const ExitText &e : kExits)
    text += std::string("  ") + e.status + "  " + wrapped(e.meaning, 5, 5);
  text += "\nexamples:\n";
  for (const ExampleText &e : kExamples) text += std::string("  ") + e.line + "\n";
  return put(out, text) && std::fflush(out) == 0;
}

bool print_man_page(FILE *out, const char *version) {
  std::string t;
  t += std::string(".TH TQ8 1 \"\" \"tq8 ") + version + "\" \"User Commands\"\n";
  t += ".SH NAME\ntq8 \\- encode, decode and inspect TQ8 speech files\n";
  t += ".SH SYNOPSIS\n";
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
    t += ".SS \"tq8 " + std::string(c.name) + " " + roff(c.operands) + "\"\n" +
         roff(c.description) + "\n";
    for (size_t i = 0; i < c.optionCount; ++i) {
      const OptionText &o = c.options[i];
      std::string name = (o.shortName ? roff(o.shortName) + ", " : std::string()) + roff(o.name);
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
    t += ".nf\n.RS\n" + roff(e.line) + "\n.RE\n.fi\n";
  }
  return put(out, t) && std::fflush(out) == 0;
}
