/* A stand-in for the outside broadcast processor library, with its entry points: it halves
   the audio, answers an FM multiplex of constant 0.25 values (one per frame), lists three
   built-in presets, and records the preset and editor calls so the tests can read them. */
#include <stdbool.h>
#include <string.h>

/* These values belong to the process, not to a handle, so they are shared by all handles and carry
   over from one test to the next in the same run. gBuiltInPreset starts at -1, an index outside
   the built-in list, so a reader can tell that none was chosen yet. */
static int gCreated, gDeleted, gPresetLoads, gBuiltInPreset = -1, gFMStatus = 1;
static char gPresetFile[512];
static int gGUIShown, gGUIWidth, gGUIHeight;
static unsigned long gGUIParent;

/* The handle is just a non-null address, the same one for each call, and the functions here never
   read through it. Two processors can therefore not be told apart. */
void* stereoTool_Create(const char* key) { (void)key; ++gCreated; return &gCreated; }
void stereoTool_Delete(void* handle) { (void)handle; ++gDeleted; }
void stereoTool_Process(void* handle, float* samples, int frames, int channels, int rate)
{
    (void)handle; (void)rate;
    /* The samples are interleaved and changed in place, so 480 stereo frames mean 960 values. */
    for (int i = 0; i < frames * channels; ++i)
        samples[i] *= 0.5f;
}
/* The input is left alone, and output needs room for one float per frame whatever the channel
   count. The status is whatever fake_SetFMStatus last set, 1 until then. */
void stereoTool_ProcessFM(void* handle, float* samples, float* output, int frames, int channels, int rate, int* status,
                          int* count)
{
    (void)handle; (void)samples; (void)channels; (void)rate;
    *status = gFMStatus;
    for (int i = 0; i < frames; ++i)
        output[i] = 0.25f;
    *count = frames;
}
bool stereoTool_LoadPreset(void* handle, const char* file, int settings)
{
    (void)handle; (void)settings;
    ++gPresetLoads;
    /* At most 511 bytes are copied, and the static array's last byte stays zero, so the text is
       terminated even when a long path is cut. A shorter path leaves nothing of the previous one,
       because strncpy fills the rest with zeros. */
    strncpy(gPresetFile, file, sizeof(gPresetFile) - 1);
    return true;
}
/* Shares its counter with stereoTool_LoadPreset and takes any index, even one outside the list. */
bool stereoTool_SetBuiltInPreset(void* handle, int preset) { (void)handle; gBuiltInPreset = preset; ++gPresetLoads; return true; }
void* stereoTool_GUI_Create(void* handle) { return handle; }
void stereoTool_GUI_Show(void* gui, unsigned long parent) { (void)gui; gGUIShown = 1; gGUIParent = parent; }
void stereoTool_GUI_Hide(void* gui) { (void)gui; gGUIShown = 0; }
void stereoTool_GUI_SetSize(void* gui, int w, int h) { (void)gui; gGUIWidth = w; gGUIHeight = h; }
void stereoTool_GUI_Delete(void* gui) { (void)gui; }
int stereoTool_GetLatency(void* handle) { (void)handle; return 0; }
bool stereoTool_GetBuiltInPresetName(void* handle, int index, int* indent, bool* flag, char* name)
{
    static const char* const names[] = {"Default", "FM", "FM loud"};
    static const int indents[] = {0, 0, 1};
    (void)handle;
    /* Past the end the outputs stay untouched. Counting up from 0 gives true for 0, 1 and 2 and
       false for 3. */
    if (index < 0 || index >= 3)
        return false;
    *indent = indents[index];
    *flag = false;
    /* The caller's buffer needs at least 8 bytes, for "FM loud" and its terminator. */
    strcpy(name, names[index]);
    return true;
}
void stereoTool_SetR128Mode(void* handle, int mode) { (void)handle; (void)mode; }
float stereoTool_GetR128Gain(void* handle) { (void)handle; return 0; }
float stereoTool_ReadMonoLevel(void* handle) { (void)handle; return 0; }
float stereoTool_ReadStereoLevel(void* handle) { (void)handle; return 0; }
void stereoTool_SetRdsPs(void* handle, const char* text) { (void)handle; (void)text; }
void stereoTool_SetRdsRt(void* handle, const char* text) { (void)handle; (void)text; }
void stereoTool_SetRdsTa(void* handle, bool on) { (void)handle; (void)on; }
int stereoTool_GetStsValue(void* handle, int id) { (void)handle; (void)id; return 0; }
void stereoTool_SetStsValue(void* handle, int id, int value) { (void)handle; (void)id; (void)value; }

/* For the tests. */
int fake_PresetLoads(void) { return gPresetLoads; }
int fake_BuiltInPreset(void) { return gBuiltInPreset; }
/* Points into the static buffer, so the text changes with the next file load. */
const char* fake_PresetFile(void) { return gPresetFile; }
void fake_SetFMStatus(int status) { gFMStatus = status; }
int fake_GUIShown(void) { return gGUIShown; }
unsigned long fake_GUIParent(void) { return gGUIParent; }
int fake_GUIWidth(void) { return gGUIWidth; }
