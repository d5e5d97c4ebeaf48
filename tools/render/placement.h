// Where Talvo plays each of the input's channels, found by probing streams that are set up as the render's,
// and told wherever the channels' names would not tell.
#pragma once

#include <string>
#include <vector>

#include "talvo/client.h"
#include "tools/render/options.h"
#include "tools/render/sound_reader.h"

namespace talvo {

void check(HRESULT result, const std::string& failure);

// A processor set up as the render's, for a stream at the rate from the input's layout to the output's.
com_ptr<IClarovisTalvoCirra> start_stream(const render_options& options, int rate, stream_layout input);

struct channel {
  std::string name;  // what the user calls it
  int speaker;       // its bit in the mask, or -1
};

// A channel without a speaker is named by its place among the file's channels.
std::vector<channel> channels_of(stream_layout layout, const SoundReader* file = nullptr);

// What the channels of a file without a mask are taken for, as those of a WAV file are: the lowest bits, and
// then no speaker.
std::string speakers_of(const std::vector<channel>& channels);

// Whether the engine processes the rate, which a stream with --bypass does not show: there, as at a rate that
// it does not process, only the channels are adapted. It is asked of stereo, which every output takes, as
// the engine may not take the input's layout where the chain without it does.
bool engine_runs(const render_options& options, int rate);

// Says what the module does with the input's channels wherever their names would not tell. `processed` is
// whether the engine processes the rate.
void tell_channels(const render_options& options, int rate, stream_layout input,
                   const std::vector<channel>& sources, UINT latency, bool processed);

}  // namespace talvo
