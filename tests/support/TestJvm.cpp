/*
 * Keeps the one JVM of the test process in a static. The first call creates it with
 * JNI_CreateJavaVM; later calls only attach the current thread and return its environment, so
 * extraOptions count only on the first call.
 */
#include "TestJvm.h"

#include <stdio.h>
#include <stdlib.h>

static JavaVM* vm = NULL;

JNIEnv* testJvm(const std::vector<std::string>& extraOptions) {
    JNIEnv* env = NULL;
    if (vm != NULL) {
        vm->AttachCurrentThread((void**)&env, NULL);
        return env;
    }
    std::vector<std::string> texts = {std::string("-Djava.class.path=") + QUIB_TEST_CLASSES, "-Xss4m"};
    texts.insert(texts.end(), extraOptions.begin(), extraOptions.end());
    std::vector<JavaVMOption> options(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        // The pointers refer into texts, which must outlive JNI_CreateJavaVM. With
        // ignoreUnrecognized false, a bad option makes creation fail, which aborts.
        options[i].optionString = (char*)texts[i].c_str();
        options[i].extraInfo = NULL;
    }
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_8;
    args.nOptions = (jint)options.size();
    args.options = options.data();
    args.ignoreUnrecognized = JNI_FALSE;
    if (JNI_CreateJavaVM(&vm, (void**)&env, &args) != JNI_OK) {
        fprintf(stderr, "JNI_CreateJavaVM failed\n");
        abort();
    }
    return env;
}

std::string fileUrl(const std::string& path) {
    return "file:" + path;
}
