// What the JVMTI host adds to each class it delivers in the live phase: the
// event's loader held as a JNI global reference while the event runs (made
// and deleted once per class), in a real JVM.
#include <benchmark/benchmark.h>
#include <jni.h>
#include <stdio.h>

static JNIEnv* env = NULL;
static jobject loader = NULL;

static void BM_EventLoaderGlobalRef(benchmark::State& state) {
    for (auto _ : state) {
        jobject global = env->NewGlobalRef(loader);
        benchmark::DoNotOptimize(global);
        env->DeleteGlobalRef(global);
    }
}

int main(int argc, char** argv) {
    JavaVM* vm = NULL;
    JavaVMInitArgs args = {JNI_VERSION_1_8, 0, NULL, JNI_FALSE};
    if (JNI_CreateJavaVM(&vm, (void**)&env, &args) != JNI_OK) {
        fprintf(stderr, "no JVM\n");
        return 1;
    }
    jclass classLoader = env->FindClass("java/lang/ClassLoader");
    loader = env->CallStaticObjectMethod(
        classLoader, env->GetStaticMethodID(classLoader, "getSystemClassLoader", "()Ljava/lang/ClassLoader;"));
    benchmark::RegisterBenchmark("event loader global reference", BM_EventLoaderGlobalRef);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
