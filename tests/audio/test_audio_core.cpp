/*
 * Checks that GetBassAudioModule leads from an instance to its audio module, with the very engine
 * the instance uses, and that it throws when the instance has no such module.
 */
#include "audio_test_support.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(AudioModelCore, FindsTheInstancesEngineThroughItsAudioModule)
{
    audiotest::TAudioTestInstance instance;
    Ref<IBassAudioModule> module = GetBassAudioModule(instance.get());
    ASSERT_TRUE(module);
    EXPECT_EQ(&module->GetEngine(), &instance.engine());
}

TEST(AudioModelCore, AnInstanceWithoutAudioModuleSaysSo)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(u"config"_s));
    TInstanceSettings settings;
    settings.RootFolder = root.path();
    Ref<TInstanceData> instance(new TInstanceData(settings));
    instance->Initialize();
    // GetBassAudioModule reports a missing module by throwing, so a normal return here is the
    // failure.
    try {
        GetBassAudioModule(instance.get());
        ADD_FAILURE() << "no module, yet one was found";
    } catch (const EModuleError& e) {
        EXPECT_EQ(e.Message(), u"Module not found"_s);
    }
    instance->Finalize();
}
