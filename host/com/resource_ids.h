// The numbers of the Windows DLL's registry scripts. Macros, because the resource compiler reads them too.
#pragma once

#define TALVO_APPID_SCRIPT 101
#define TALVO_PROCESSOR_SCRIPT 102
#define TALVO_CONVERTER_SCRIPT 107
