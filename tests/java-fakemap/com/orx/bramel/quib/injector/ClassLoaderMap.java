package com.orx.bramel.quib.injector;

/**
 * A stand-in for the class loader map, for the test of nested watch
 * registrations: its addWatch counts its calls and calls back into the test
 * (a native the test binds), which processes another class while the watch
 * registration is still running, as a class loaded by addWatch would arrive.
 */
public final class ClassLoaderMap {
    public static final class Flag {
        public static boolean initialized = true;
    }

    public static int addWatchCalls;
    public static String lastWatched;

    static native void whileWatching();

    public static void addWatch(String name) {
        addWatchCalls++;
        lastWatched = name;
        whileWatching();
    }
}
