package com.orx.bramel.quib.injector;

import java.security.ProtectionDomain;

/**
 * The natives that the JVMTI host implements for the default hook: what it
 * knows of the class being delivered on this thread, and what the hook's
 * {@code Instrumentation} asks of JVMTI. The engine binds them with
 * RegisterNatives when it loads the hook, before the hook's first use, and
 * then sets {@link #bound}; without the host they are not bound and nothing
 * calls them. Modules are passed as {@code Object}: this class is compiled
 * for Java 8.
 */
final class HostNatives {
    /** Set by the engine once every native here is bound. */
    static volatile boolean bound;

    /** The capabilities, as the host's bits (QUIB_CAN_... of the engine's host interface). */
    static final int CAN_RETRANSFORM_CLASSES = 1;
    static final int CAN_REDEFINE_CLASSES = 2;
    static final int CAN_SET_NATIVE_METHOD_PREFIX = 4;

    /** Which transformers an event is for (see {@link #eventPass0}; the host's EventPass). */
    static final int PASS_ALL = 0;
    static final int PASS_NOT_RETRANSFORMABLE = 1;
    static final int PASS_RETRANSFORMABLE = 2;

    private HostNatives() {
    }

    // The event being delivered on this thread.
    static native ClassLoader eventLoader0();

    static native Class<?> eventClassBeingRedefined0();

    static native ProtectionDomain eventProtectionDomain0();

    /** The class's module, worked out when asked. */
    static native Object eventModule0();

    static native int eventPass0();

    /** Which kinds of transformers the hook has, so that the host skips the passes with none. */
    static native void setTransformerKinds0(boolean nonRetransformable, boolean retransformable);

    // The Instrumentation's calls.
    static native boolean hasCapability0(int capability);

    /** The capabilities that the configuration's own keys ask for, of those granted. */
    static native int configuredCapabilities0();

    static native void retransformClasses0(Class<?>[] classes);

    static native void redefineClasses0(Class<?>[] classes, byte[][] classFiles);

    static native boolean isModifiableClass0(Class<?> type);

    /** The dotted names of those classes that the agents' filters keep from the agents. */
    static native String[] keptFromAgents0(Class<?>[] classes);

    static native Class<?>[] getAllLoadedClasses0();

    static native Class<?>[] getInitiatedClasses0(ClassLoader loader);

    static native long getObjectSize0(Object object);

    static native void appendToClassLoaderSearch0(String path, boolean boot);

    static native void setNativeMethodPrefixes0(String[] prefixes, boolean retransformable);

    static native boolean isModifiableModule0(Object module);

    static native void addModuleReads0(Object module, Object other);

    static native void addModulePackage0(Object module, String packageName, Object to, boolean open);

    static native void addModuleUses0(Object module, Class<?> service);

    static native void addModuleProvides0(Object module, Class<?> service, Class<?> provider);
}
