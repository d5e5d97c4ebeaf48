#include "tools/render/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace talvo {
namespace {

const std::map<std::string, CirraEffectiveEndpoint> kEndpoints = {
    {"internal-speakers", CirraEffectiveInternalSpeakers},
    {"external-speakers", CirraEffectiveExternalSpeakers},
    {"headphones", CirraEffectiveHeadphones},
    {"spdif", CirraEffectiveSPDIF},
    {"hdmi", CirraEffectiveHDMI},
};

const std::map<std::string, stream_layout> kLayouts = {
    {"mono", kLayoutMono}, {"stereo", kLayoutStereo}, {"quad", {4, 0x33}},
    {"5.1", kLayout51},    {"7.1", kLayout71},
};

// Whether virtual surround renders the output, as it does for two kinds of endpoint.
bool virtualised(const render_options& options) {
  return options.virtual_surround &&
         (options.endpoint == CirraEffectiveInternalSpeakers || options.endpoint == CirraEffectiveHeadphones);
}

const std::string& layout_name(stream_layout layout) {
  return std::ranges::find(kLayouts, layout, [](const auto& choice) { return choice.second; })->first;
}

// CLI11 would put its own words before ours, or say only that it could not convert.
[[noreturn]] void refuse(const std::string& option, const std::string& takes, const std::string& given) {
  throw CLI::ValidationError(option + " takes " + takes + ", not " +
                             (given.empty() ? "an empty value" : given));
}

// The entries of a comma-separated list, each of which may be empty: CLI11 would drop the empty ones, and
// take an argument that is nothing but commas for no value.
std::vector<std::string> entries(const std::string& list) {
  std::vector<std::string> found;
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    found.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) return found;
    start = comma + 1;
  }
}

std::string counted(size_t count, const std::string& thing) {
  return std::to_string(count) + ' ' + thing + (count == 1 ? "" : "s");
}

// The values that a number option takes. Unlike CLI::Range, this refuses NaN and a fraction where a count
// is due.
template <class Value>
struct number_range {
  int lowest;
  int highest;

  std::string Range() const { return std::to_string(lowest) + " to " + std::to_string(highest); }
  // As the help names it, in CLI11's words for the type.
  std::string Type() const { return CLI::detail::type_name<Value>() + std::string(":") + Range(); }
  std::string Said(bool several) const {
    const char* const kind = std::is_integral_v<Value> ? "whole number" : "number";
    return (several ? std::string(kind) + "s" : std::string("a ") + kind) + " from " + Range();
  }

  Value Read(const std::string& option, const std::string& text, bool several) const {
    char* end = nullptr;
    const double value = std::is_integral_v<Value> ? static_cast<double>(std::strtoll(text.c_str(), &end, 10))
                                                   : std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= lowest && value <= highest)) {
      refuse(option, Said(several), text);
    }
    return static_cast<Value>(value);
  }
};

// One of the names in `choices`, which `store` is given.
template <class Value>
CLI::Option* add_choice(CLI::App& app, const std::string& option, const std::map<std::string, Value>& choices,
                        std::function<void(Value)> store, const std::string& help) {
  std::vector<std::string> names;
  for (const auto& [name, value] : choices) names.push_back(name);
  const auto choose = [=](const std::string& chosen) {
    const auto choice = choices.find(chosen);
    if (choice == choices.end()) refuse(option, listed(names), chosen);
    store(choice->second);
  };
  return app.add_option_function<std::string>(option, choose, help)
      ->type_name("TEXT:{" + CLI::detail::join(names) + "}");
}

constexpr char kDevice[] = "Device";

// CLI11 would show a switch as "--name,--no-name{false}", which reads as if it were off, and is long.
class HelpFormatter final : public CLI::Formatter {
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    const std::string full = Formatter::make_option_name(option, positional);
    const std::string name = full.substr(0, full.find('{'));
    const size_t negation = name.find(",--no-");
    return negation == std::string::npos ? name : "--[no-]" + name.substr(negation + 6);
  }
};

// The options of one feature, which the help lists together.
class OptionGroup {
 public:
  OptionGroup(CLI::App& app, std::string title) : app_(app), title_(std::move(title)) {}

  template <class Value>
  void Choice(const std::string& name, Value& value, const std::map<std::string, Value>& choices,
              const std::string& help) {
    const auto initial = std::ranges::find(choices, value, [](const auto& choice) { return choice.second; });
    add_choice<Value>(
        app_, "--" + name, choices, [&value](Value chosen) { value = chosen; }, help)
        ->default_str(initial->first)
        ->group(title_);
  }

  template <class Flag>
  void Switch(const std::string& name, Flag& flag, const std::string& help) {
    const auto set = [&](int64_t votes) { flag = votes > 0; };
    app_.add_flag_function("--" + name + ",!--no-" + name, set, help + (flag ? " (on by default)" : ""))
        ->check(CLI::TypeValidator<bool>().description(""))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->group(title_);
  }

  template <class Value>
  void Number(const std::string& name, Value& value, int lowest, int highest, const std::string& help) {
    const number_range<Value> range{lowest, highest};
    const auto store = [&value, range, option = "--" + name](const std::string& text) {
      value = range.Read(option, text, /*several=*/false);
    };
    app_.add_option_function<std::string>("--" + name, store, help)
        ->type_name(range.Type())
        ->default_str(CLI::detail::to_string(value))
        ->group(title_);
  }

  // A list of band centres. It sets every one of `counts` to its length.
  void Frequencies(const std::string& name, float (&hz)[kMaxPatchBands],
                   const std::vector<uint32_t*>& counts) {
    const auto store = [&hz, name, counts](const std::vector<float>& given) {
      if (given.size() > kMaxPatchBands) {
        refuse("--" + name, "up to " + counted(kMaxPatchBands, "band"), std::to_string(given.size()));
      }
      if (std::ranges::adjacent_find(given, std::greater_equal()) != given.end()) {
        throw CLI::ValidationError("--" + name + " takes frequencies that rise");
      }
      std::ranges::copy(given, hz);
      for (uint32_t* count : counts) *count = static_cast<uint32_t>(given.size());
    };
    List<float>(name, store, 20, 20000, "Band centres in Hz, rising; by default ten octaves from 32");
  }

  // A value for each band. CLI11 stores options in the order of their adding, so `bands` is settled by then.
  template <class Value>
  void Curve(const std::string& name, Value (&values)[kMaxPatchBands], const uint32_t& bands, int lowest,
             int highest, const std::string& help) {
    const auto store = [&values, &bands, name](const std::vector<Value>& given) {
      if (given.size() != bands) {
        refuse("--" + name, counted(bands, "value") + ", one for each band", std::to_string(given.size()));
      }
      std::ranges::copy(given, values);
    };
    List<Value>(name, store, lowest, highest, help);
  }

  template <class Value, class Store>
  void List(const std::string& name, Store store, int lowest, int highest, const std::string& help) {
    const number_range<Value> range{lowest, highest};
    const auto read = [store, range, option = "--" + name](const std::vector<std::string>& given) {
      std::vector<Value> values;
      for (const std::string& list : given) {
        for (const std::string& text : entries(list)) {
          values.push_back(range.Read(option, text, /*several=*/true));
        }
      }
      store(values);
    };
    app_.add_option_function<std::vector<std::string>>("--" + name, read, help)
        ->allow_extra_args(false)
        ->type_name(range.Type())
        ->group(title_);
  }

 private:
  CLI::App& app_;
  std::string title_;
};

void add_device(CLI::App& app, render_options& options) {
  OptionGroup group(app, kDevice);
  group.Choice("endpoint", options.endpoint, kEndpoints, "What plays the result");
  group.Choice("layout", options.layout, kLayouts, "The output's speakers");
  group.Switch("mono-fill", options.mono_fill, "Play mono on the surround speakers too");
  group.Switch("bypass", options.bypass, "Only adapt the channels");
  group.Number("stream-volume", options.stream_volume_db, -130, 30,
               "dB that the device will apply to this stream");
  group.Number("master-volume", options.master_volume_db, -160, 0,
               "dB that the device will apply to everything");
}

void add_loudness(CLI::App& app, render_options& options) {
  TalvoVolumePatch& volume = options.patches.m_volume;
  DialogEnhancementPatch& dialog = options.patches.m_dialogEnhancement;
  OptionGroup group(app, "Loudness");
  group.Switch("leveller", options.leveller, "Even out loudness");
  group.Number("leveller-amount", volume.talvoVolumeLevelerAmount, 0, 10, "How much");
  group.Number("leveller-input", volume.talvoVolumeLevelerInTarget, -40, 0, "Input target in dB");
  group.Number("leveller-output", volume.talvoVolumeLevelerOutTarget, -40, 0, "Output target in dB");
  group.Switch("modeller", volume.talvoVolumeModelerOnElseOff, "Keep the tonal balance at a low volume");
  group.Number("modeller-calibration", volume.talvoVolumeModelerCalibration, -20, 20, "In dB");
  group.Switch("maximiser", options.maximiser, "With the leveller, boost into the limiter");
  group.Number("maximiser-boost", options.patches.m_peakLimiter.peakLimiterGain, 0, 12, "In dB");
  group.Switch("dialog", options.dialog, "Lift dialog, by the two amounts below");
  group.Number("dialog-amount", dialog.dialogEnhancmentCenter, 0, 1, "How much dialog is lifted");
  group.Number("dialog-ducking", dialog.dialogEnhancementDucking, 0, 1, "How much the rest is lowered");
}

void add_surround(CLI::App& app, render_options& options) {
  VirtualSurroundPatch& patch = options.patches.m_virtualSurround;
  OptionGroup group(app, "Surround");
  group.Switch("upmix", options.upmix, "Spread stereo over every speaker but the LFE");
  group.Switch("virtual-surround", options.virtual_surround, "Surround on headphones or internal speakers");
  group.Number("surround-boost", patch.virtualSurroundSurroundBoost, 0, 6, "In dB");
  group.Number("speaker-angle", patch.virtualSurroundSpeakerAngle, 5, 30,
               "Degrees from the middle to each speaker");
  group.Number("reverb", patch.virtualSurroundReverbGain, -130, 12, "The headphones' room in dB");
}

void add_equalisers(CLI::App& app, render_options& options) {
  EqPatch& eq = options.patches.m_EQ;
  OptionGroup group(app, "Equalisers (lists are separated by commas)");
  group.Switch("graphic-eq", options.graphic_eq, "Apply fixed gains");
  group.Frequencies("graphic-eq-hz", eq.stdEqFreq, {&eq.stdEqFreqBands, &eq.stdEqGainBands});
  group.Curve("graphic-eq-db", eq.stdEqGain, eq.stdEqFreqBands, -36, 36, "Gains");
  group.Switch("intelligent-eq", options.intelligent_eq, "Steer the spectrum towards a target");
  group.Number("intelligent-eq-amount", eq.dynEqAmount, 0, 1, "How much");
  group.Frequencies("intelligent-eq-hz", eq.dynEqFreq, {&eq.dynEqFreqBands, &eq.dynEqTargetBands});
  group.Curve("intelligent-eq-db", eq.dynEqTarget, eq.dynEqFreqBands, -30, 30, "Targets");
}

void add_regulator(CLI::App& app, render_options& options) {
  AudioRegulatorPatch& patch = options.patches.m_audioRegulator;
  uint32_t& bands = patch.audioRegulatorFreqBands;
  auto& [low_count, high_count] = patch.audioRegulatorThreshBands;
  OptionGroup group(app, "Speaker protection");
  group.Switch("regulator", options.regulator, "Limit each band");
  group.Frequencies("regulator-hz", patch.audioRegulatorFreq,
                    {&bands, &low_count, &high_count, &patch.audioRegulatorIsolateBands});
  group.Curve("regulator-low", patch.audioRegulatorThresh[0], bands, -130, 0,
              "Where compression begins; -12 dB by default");
  group.Curve("regulator-high", patch.audioRegulatorThresh[1], bands, -130, 0, "The limits; 0 dB by default");
  group.Curve("regulator-isolate", patch.audioRegulatorIsolate, bands, 0, 1, "1 for a band that acts alone");
  group.Number("regulator-overdrive", patch.audioRegulatorOverdrive, 0, 12, "dB allowed past the thresholds");
  group.Number("regulator-timbre", patch.audioRegulatorTPAmount, 0, 1,
               "How far timbre counts above loudness");
}

// The channels that the engine renders an output from, and equalises: stereo's own, 7.1's, and else 5.1's.
uint32_t rendered_channels(stream_layout output) {
  return output == kLayoutStereo || output == kLayout71 ? output.channels : kLayout51.channels;
}

void add_optimiser(CLI::App& app, render_options& options) {
  AudioOptimizerPatch& patch = options.patches.m_audioOptimizer;
  OptionGroup group(app, "Speaker correction");
  group.Switch("optimiser", options.optimiser, "Equalise each internal speaker");
  group.Frequencies("optimiser-hz", patch.audioOptimizerFreq,
                    {&patch.audioOptimizerFreqBands, &patch.audioOptimizerGainBands[0]});
  // --layout comes first, as CLI11 stores options in the order of their adding.
  const auto store = [&patch, &layout = options.layout](const std::vector<float>& given) {
    const uint32_t bands = patch.audioOptimizerFreqBands;
    const size_t channels = given.size() / bands;
    if (given.size() % bands != 0 || channels > rendered_channels(layout)) {
      refuse("--optimiser-db",
             counted(bands, "value") + " for each of up to " + std::to_string(rendered_channels(layout)) +
                 " channels for --layout " + layout_name(layout),
             std::to_string(given.size()));
    }
    patch.audioOptimizerOutChannels = static_cast<uint32_t>(channels);
    for (size_t channel = 0; channel < channels; ++channel) {
      patch.audioOptimizerGainBands[channel] = bands;
      std::copy_n(&given[channel * bands], bands, patch.audioOptimizerGain[channel]);
    }
  };
  group.List<float>("optimiser-db", store, -30, 30, "Gains, one channel's after another's");
}

// Each band's low threshold, where compression begins, lies at or below its limit. The low ones are settled
// first, so a limit below a low threshold that was not given is told of as such.
void check_thresholds(const CLI::App& app, const AudioRegulatorPatch& patch) {
  const auto db = [](float value) { return CLI::detail::to_string(value) + " dB"; };
  for (uint32_t band = 0; band < patch.audioRegulatorFreqBands; ++band) {
    const float low = patch.audioRegulatorThresh[0][band];
    const float high = patch.audioRegulatorThresh[1][band];
    if (low <= high) continue;
    const std::string at = " at " + CLI::detail::to_string(patch.audioRegulatorFreq[band]) + " Hz";
    if (app.get_option("--regulator-low")->count() == 0) {
      throw CLI::ValidationError(
          "--regulator-high takes limits at or above the thresholds of --regulator-low, " + db(low) +
          " by default, not " + db(high) + at);
    }
    throw CLI::ValidationError(
        "--regulator-low takes thresholds at or below the limits of --regulator-high, not " + db(low) +
        " above " + db(high) + at);
  }
}

// How many single edits turn one name into another.
size_t edits(std::string_view from, std::string_view to) {
  std::vector<size_t> row(to.size() + 1);
  for (size_t j = 0; j <= to.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= from.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= to.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] != to[j - 1])});
      diagonal = above;
    }
  }
  return row[to.size()];
}

// The one of `names` that `name` is nearest to, if it is near enough to be a slip of the keys; else empty.
std::string nearest(const std::string& name, const std::vector<std::string>& names) {
  std::string found;
  size_t fewest = name.size() / 3 + 1;  // more edits than that make another word
  for (const std::string& known : names) {
    if (const size_t count = edits(name, known); count < fewest) fewest = count, found = known;
  }
  return found;
}

// As CLI11 reads the value of a switch.
bool is_switch_value(const std::string& value) {
  bool on = false;
  return CLI::detail::lexical_cast(value, on);
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

// CLI11 would read a [section] line as the start of a subcommand's options, and talvo-render has none. It
// would take a byte-order mark for part of the first name, and its words for an unknown name, for a value
// that falls apart into several, and for a name given again, say neither where nor what to do.
class ConfigLines final : public CLI::ConfigTOML {
 public:
  ConfigLines(const CLI::App& app, const CLI::Option& file) : app_(app), file_(file) {}

  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
    std::string whole(std::istreambuf_iterator<char>(input), {});
    const auto control = [](unsigned char byte) {
      return byte < ' ' && byte != '\t' && byte != '\n' && byte != '\r';
    };
    if (std::ranges::any_of(whole, control)) {
      throw CLI::ConfigError("cannot read " + file_.as<std::string>() + " for options: it is not text");
    }
    if (whole.starts_with("\xEF\xBB\xBF")) whole.erase(0, 3);
    lines_.clear();
    std::istringstream lines(whole);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      const std::string where = file_.as<std::string>() + ", line " + std::to_string(number) + ": ";
      const std::string text = trimmed(line);
      if (text.empty() || text[0] == '#' || text[0] == ';') continue;
      if (text[0] == '[') {
        throw CLI::ConfigError(where + "talvo-render has no " + text +
                               " or other sections: write each option as name=value, on a line of its own");
      }
      const size_t equals = text.find('=');
      const std::string name = trimmed(text.substr(0, equals));
      const std::string value =
          equals == std::string::npos ? "" : trimmed(text.substr(equals + 1, text.find('#') - equals - 1));
      const CLI::Option* const option = Find(name);
      if (!option) throw CLI::ConfigError(where + "unknown option " + name + Nearest(name));
      if (option == &file_) {
        throw CLI::ConfigError(where + "a configuration file cannot read another: put the options of " +
                               value + " here");
      }
      if (option->get_expected_min() == 0 && equals != std::string::npos && !is_switch_value(value)) {
        throw CLI::ConfigError(where + name + " takes true or false, not " +
                               (value.empty() ? "an empty value" : value));
      }
      // As CLI11 splits a value: a [list], or words separated by commas or spaces.
      if (option->get_items_expected_max() <= 1 && value.find_first_of("[, \t") != std::string::npos) {
        throw CLI::ConfigError(where + name + " takes one value, not " + value +
                               (value.find(';') != std::string::npos ? "; a comment starts with #" : ""));
      }
      if (const auto [first, added] = lines_.emplace(name, number); !added) {
        throw CLI::ConfigError(where + name + " is given on line " + std::to_string(first->second) +
                               " already: give it once");
      }
    }
    std::istringstream again(whole);
    return ConfigBase::from_config(again);
  }

  // A message about a value that the file gave, with its line, unless the command line gave one in its place.
  std::string Located(const std::string& message, const std::vector<std::string>& words) const {
    const std::string option = message.substr(0, message.find_first_of(" :"));
    const auto line = lines_.find(option.substr(std::min<size_t>(2, option.size())));
    const auto given = [&](const std::string& word) {
      return word == option || word.starts_with(option + "=");
    };
    if (!option.starts_with("--") || line == lines_.end() || std::ranges::any_of(words, given))
      return message;
    return file_.as<std::string>() + ", line " + std::to_string(line->second) + ": " + message.substr(2);
  }

 private:
  // As CLI11 finds a name: an option's, or the input's or the output's.
  const CLI::Option* Find(const std::string& name) const {
    const CLI::Option* const option = app_.get_option_no_throw("--" + name);
    return option ? option : app_.get_option_no_throw(name);
  }

  std::string Nearest(const std::string& name) const {
    std::vector<std::string> names;
    for (const CLI::Option* option : app_.get_options()) {
      if (!option->get_positional() && option->get_configurable()) names.push_back(option->get_single_name());
    }
    const std::string found = nearest(name, names);
    return found.empty() ? "" : "; did you mean " + found + "?";
  }

  const CLI::App& app_;
  const CLI::Option& file_;
  mutable std::map<std::string, int> lines_;  // of each name that the file gives
};

// The option that an argument names, as "--name" or "--name=value"; null for any other argument.
const CLI::Option* option_named(const CLI::App& app, const std::string& word) {
  return word.starts_with("--") ? app.get_option_no_throw(word.substr(0, word.find('='))) : nullptr;
}

// CLI11 takes "--name=" as "--name" with the next argument for its value, and a switch given so as on. An
// option that takes a value is given the empty one instead, which it refuses as such, and a switch is
// refused. An option that takes a value is given once, and is given a value: CLI11's words for another say
// only "At Most 1", and for none "1 required  missing".
std::vector<std::string> with_empty_values(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> words;
  std::set<std::string> given;
  for (int i = 0; i < argc; ++i) {
    const std::string word = argv[i];
    const std::string name = word.substr(0, word.find('='));
    const CLI::Option* const option = option_named(app, word);
    const bool takes_value = option && option->get_expected_min() > 0;
    if (takes_value && !given.insert(option->get_name()).second) {
      throw CLI::ValidationError(name + " is given twice: give it once");
    }
    if (takes_value && word == name && (i + 1 == argc || option_named(app, argv[i + 1]))) {
      throw CLI::ValidationError(name + " takes " + (name == "--config" ? "a file's name" : "a value") +
                                 ", and none is given");
    }
    if (option && word.ends_with('=')) {
      if (!takes_value) refuse(name, "true or false", "");
      words.push_back(name);
      words.emplace_back();
    } else if (option && !takes_value && word != name && !is_switch_value(word.substr(name.size() + 1))) {
      refuse(name, "true or false", word.substr(name.size() + 1));
    } else {
      words.push_back(word);
    }
  }
  return words;
}

// CLI11 says only that what it could not place was not expected, and an unknown option pushes the output in
// among those words. This names the unknown option, and the known one that it may be a slip for.
std::string unexpected(const CLI::App& app, const std::vector<std::string>& extras) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back(name);
  }
  for (const std::string& word : extras) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    if (!word.starts_with('-') || word == "-" || *end == '\0') continue;  // a file's name, or a number
    const std::string option = word.substr(0, word.find('='));
    const std::string found =
        nearest(option.substr(std::min(option.find_first_not_of('-'), option.size())), names);
    return "unknown option " + option + (found.empty() ? ";" : "; did you mean --" + found + "?") +
           " talvo-render --help lists them all";
  }
  return "there is no place for " + listed(extras, "and") + ": talvo-render takes an input and an output";
}

// Whether the option was given and asks for something: a switch asks only to be on, unless it is named by its
// --no- name, which asks for it to be off.
bool asks(const CLI::App& app, const std::string& name) {
  const bool off = name.starts_with("--no-");
  const CLI::Option* const option = app.get_option(off ? "--" + name.substr(5) : name);
  return option->count() > 0 && (option->get_expected_min() > 0 || option->as<bool>() != off);
}

// Whether an equaliser's gains are all 0 dB, which leave the sound as it was.
bool flat(std::span<const float> gains_db) {
  return std::ranges::all_of(gains_db, [](float db) { return db == 0; });
}

bool flat(const AudioOptimizerPatch& patch) {
  for (uint32_t channel = 0; channel < patch.audioOptimizerOutChannels; ++channel) {
    if (!flat(std::span(patch.audioOptimizerGain[channel], patch.audioOptimizerFreqBands))) return false;
  }
  return true;
}

// Tells once of each option that the others leave nothing to do.
void warn_of_idle_options(const CLI::App& app, const render_options& options) {
  std::vector<std::string> engine = {"--stream-volume", "--master-volume"};  // all that --bypass leaves out
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group() != kDevice && option->get_group() != "Options")
      engine.push_back(option->get_name());
  }
  const DialogEnhancementPatch& dialog = options.patches.m_dialogEnhancement;
  const EqPatch& eq = options.patches.m_EQ;
  const bool internal = options.endpoint == CirraEffectiveInternalSpeakers;
  const bool headphones = options.endpoint == CirraEffectiveHeadphones;
  const auto endpoint =
      std::ranges::find(kEndpoints, options.endpoint, [](const auto& e) { return e.second; });
  const std::string away = "on " + endpoint->first;
  // Talvo takes only the sum of the volumes into account: in speaker protection, and in the modeller where
  // it and the maximiser's boost lie below 0 dB.
  const float volume_db = options.stream_volume_db + options.master_volume_db;
  const float boost_db =
      options.leveller && options.maximiser ? options.patches.m_peakLimiter.peakLimiterGain : 0;
  const std::vector<std::string> volumes = {"--stream-volume", "--master-volume"};
  const std::string boosted =
      boost_db > 0 ? " and the maximiser's boost of " + CLI::detail::to_string(boost_db) + " dB" : "";

  const struct {
    bool idle;
    std::string why;
    std::vector<std::string> names;
  } rules[] = {
      {options.bypass, "with --bypass", engine},
      {volume_db == 0, "while the volumes add up to 0 dB", volumes},
      {!options.regulator && options.patches.m_volume.talvoVolumeModelerOnElseOff == 0,
       "without --modeller or --regulator", volumes},
      {!options.regulator && volume_db + boost_db >= 0,
       "without --regulator while the volumes" + boosted + " add up to 0 dB or more", volumes},
      {!internal, away, {"--optimiser", "--optimiser-hz", "--optimiser-db", "--speaker-angle"}},
      {!internal && !headphones, away, {"--virtual-surround", "--surround-boost"}},
      {!headphones, away, {"--reverb"}},
      {!internal,
       away + ", where the regulator only limits peaks",
       {"--regulator-hz", "--regulator-low", "--regulator-high", "--regulator-isolate",
        "--regulator-overdrive"}},
      {options.layout == kLayoutStereo && !virtualised(options),
       "with --layout stereo" + std::string(internal || headphones ? " without --virtual-surround" : ""),
       {"--upmix", "--no-upmix"}},
      {!options.leveller,
       "without --leveller",
       {"--leveller-amount", "--leveller-input", "--leveller-output", "--maximiser", "--maximiser-boost"}},
      {!options.maximiser, "without --maximiser", {"--maximiser-boost"}},
      {options.patches.m_volume.talvoVolumeModelerOnElseOff == 0,
       "without --modeller",
       {"--modeller-calibration"}},
      {!options.dialog, "without --dialog", {"--dialog-amount", "--dialog-ducking"}},
      {dialog.dialogEnhancmentCenter == 0 && dialog.dialogEnhancementDucking == 0,
       "while --dialog-amount and --dialog-ducking are 0",
       {"--dialog"}},
      {!options.virtual_surround,
       "without --virtual-surround",
       {"--surround-boost", "--speaker-angle", "--reverb"}},
      {!options.graphic_eq, "without --graphic-eq", {"--graphic-eq-hz", "--graphic-eq-db"}},
      {flat(std::span(eq.stdEqGain, eq.stdEqGainBands)),
       "while the gains of --graphic-eq-db are all 0 dB",
       {"--graphic-eq", "--graphic-eq-hz"}},
      {!options.intelligent_eq,
       "without --intelligent-eq",
       {"--intelligent-eq-amount", "--intelligent-eq-hz", "--intelligent-eq-db"}},
      {!options.regulator,
       "without --regulator",
       {"--regulator-hz", "--regulator-low", "--regulator-high", "--regulator-isolate",
        "--regulator-overdrive", "--regulator-timbre"}},
      {!options.optimiser, "without --optimiser", {"--optimiser-hz", "--optimiser-db"}},
      {flat(options.patches.m_audioOptimizer),
       "while the gains of --optimiser-db are all 0 dB",
       {"--optimiser", "--optimiser-hz"}},
  };
  std::set<std::string> told;
  for (const auto& [idle, why, names] : rules) {
    for (const std::string& name : names) {
      if (idle && asks(app, name) && told.insert(name).second) {
        std::fprintf(stderr, "talvo-render: %s does nothing %s\n", name.c_str(), why.c_str());
      }
    }
  }
}

}  // namespace

void warn_of_idle_options_for_stream(const render_options& options, stream_layout input, int rate,
                                     bool processed) {
  // Talvo takes one channel, or one speaker besides the LFE, for mono.
  constexpr uint32_t kLfe = 1u << 3;
  const bool mono =
      input.channels == 1 || std::popcount(input.mask & ~kLfe & ((1u << kMaskSpeakers) - 1)) == 1;
  const std::string why = options.layout.channels <= 2 ? "with --layout " + layout_name(options.layout)
                          : !mono                      ? "to an input that is not mono"
                          : !processed                 ? "at " + std::to_string(rate) + " Hz"
                                                       : "";
  if (options.mono_fill && !why.empty())
    std::fprintf(stderr, "talvo-render: --mono-fill does nothing %s\n", why.c_str());

  if (virtualised(options) && !options.bypass && processed && options.layout.channels > 2) {
    std::fprintf(stderr,
                 "talvo-render: --virtual-surround renders only the front pair, and leaves the other %u "
                 "channels of --layout %s silent\n",
                 options.layout.channels - 2, layout_name(options.layout).c_str());
  }
}

render_options parse_options(int argc, char** argv, const std::function<std::string()>& version) {
  render_options options;
  CLI::App app("Runs a sound file through Talvo.", "talvo-render");
  const auto formatter = std::make_shared<HelpFormatter>();
  app.formatter(formatter);
  formatter->column_width(40);
  const CLI::Validator named([](const std::string& name) { return name.empty() ? "the name is empty" : ""; },
                             "");
  app.add_option("input", options.input, "A sound file, or -")->required()->check(named);
  app.add_option("output", options.output, "Named .wav, .flac, .ogg, .aiff, .aif, .w64 or .rf64, or -")
      ->required()
      ->check(named);
  const std::map<std::string, sample_format> sample_formats(std::begin(kSampleFormatNames),
                                                            std::end(kSampleFormatNames));
  add_choice<sample_format>(
      app, "--sample-format", sample_formats, [&](sample_format chosen) { options.samples = chosen; },
      "Integer bits or float; by default " + usual_sample_formats());
  app.set_version_flag("--version", version, "Print the module's version");
  const CLI::Option* const config =
      app.set_config("--config", "", "Read options from a file of name=value lines")->type_name("FILE");
  const auto file = std::make_shared<ConfigLines>(app, *config);
  app.config_formatter(file);
  app.allow_config_extras(false);
  for (const auto add :
       {add_device, add_loudness, add_surround, add_equalisers, add_regulator, add_optimiser}) {
    add(app, options);
  }
  app.footer(
      "The output's name picks its format; .w64 and .rf64 hold more than 4 GiB, and so does a .wav file,\n"
      "which then becomes RF64. An input or output of - is standard input or output, where the output\n"
      "is WAV whose header gives no length. Every format names the speakers of more than two channels;\n"
      "for one or two, AIFF names none, nor do WAV, W64 and RF64 of 16 bits, and ffmpeg, sox and\n"
      "libsndfile take those for mono and stereo.\n"
      "With --mono-fill, 7.1 plays mono on its side pair, or with --bypass on its back pair, and not on\n"
      "the other pair. The volumes are not applied: Talvo takes their sum into account, in the modeller\n"
      "where the sum and the maximiser's boost are below 0 dB, and in speaker protection at any sum.\n"
      "Exit status: 0 when done; 1 when nothing was written, for the reason given; 2 when the input\n"
      "ended early, and the output holds what it gave; 128 and the signal's number when SIGINT,\n"
      "SIGTERM or SIGHUP stopped it, leaving no output; 141 when what reads standard output closes it\n"
      "early, which cuts short a sound written there.");
  if (argc <= 1) {
    const std::string usage = formatter->make_usage(&app, app.get_name());
    std::fprintf(stderr, "%stalvo-render --help lists the options\n", usage.c_str());
    std::exit(kFailed);
  }
  std::vector<std::string> words;
  try {
    words = with_empty_values(app, argc, argv);
    std::vector<const char*> arguments;
    for (const std::string& word : words) arguments.push_back(word.c_str());
    app.parse(static_cast<int>(arguments.size()), arguments.data());
    if (config->count() > 0 && config->as<std::string>().empty()) refuse("--config", "a file's name", "");
    check_thresholds(app, options.patches.m_audioRegulator);
  } catch (const CLI::ExtrasError&) {
    std::fprintf(stderr, "talvo-render: %s\n", unexpected(app, app.remaining()).c_str());
    std::exit(kFailed);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) std::exit(app.exit(error));  // the help or the version
    std::fprintf(stderr, "talvo-render: %s\n", file->Located(error.what(), words).c_str());
    std::exit(kFailed);
  }
  warn_of_idle_options(app, options);
  return options;
}

}  // namespace talvo
