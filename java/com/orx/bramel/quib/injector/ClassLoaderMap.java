package com.orx.bramel.quib.injector;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * Which class loader is defining which class. The rewritten define-class
 * methods call {@link #put} before and {@link #remove} after every definition
 * (also when it throws); the engine registers one watched name with
 * {@link #addWatch} and its hook class loader asks
 * {@link #getDefiningClassLoader}.
 *
 * <p>{@code getDefiningClassLoader(name)} answers, in this order:
 * <ol>
 * <li>the loader of the current thread's innermost definition of that name
 * still in progress;</li>
 * <li>else the loader of the latest definition of that name in progress on
 * any thread;</li>
 * <li>else, for a watched name, the loader of its latest definition, which is
 * kept after {@code remove};</li>
 * <li>else null.</li>
 * </ol>
 * Definitions of one name by two loaders at once are kept apart by thread.
 * The map uses only java.lang and java.util, since it runs inside the JVM's
 * own class loader, and one lock that is never held while other code runs.
 */
public final class ClassLoaderMap {
    /** Set to true once the map accepts {@link ClassLoaderMap#addWatch}. */
    public static final class Flag {
        public static boolean initialized;

        private Flag() {
        }
    }

    /** A definition in progress. */
    private static final class Definition {
        final Thread thread;
        final Object loader;

        Definition(Thread thread, Object loader) {
            this.thread = thread;
            this.loader = loader;
        }
    }

    private static final Object LOCK = new Object();
    private static final Map<String, List<Definition>> IN_PROGRESS = new HashMap<String, List<Definition>>();
    private static final Set<String> WATCHED = new HashSet<String>();
    private static final Map<String, Object> WATCHED_DEFINERS = new HashMap<String, Object>();

    static {
        Flag.initialized = true;
    }

    private ClassLoaderMap() {
    }

    /** A definition of name by loader begins on this thread. */
    public static void put(String name, Object loader) {
        if (name == null) {
            return;
        }
        synchronized (LOCK) {
            List<Definition> definitions = IN_PROGRESS.get(name);
            if (definitions == null) {
                definitions = new ArrayList<Definition>(1);
                IN_PROGRESS.put(name, definitions);
            }
            definitions.add(new Definition(Thread.currentThread(), loader));
            if (WATCHED.contains(name)) {
                WATCHED_DEFINERS.put(name, loader);
            }
        }
    }

    /** This thread's innermost definition of name has ended. */
    public static void remove(String name) {
        if (name == null) {
            return;
        }
        synchronized (LOCK) {
            List<Definition> definitions = IN_PROGRESS.get(name);
            if (definitions == null) {
                return;
            }
            Thread current = Thread.currentThread();
            for (int i = definitions.size() - 1; i >= 0; i--) {
                if (definitions.get(i).thread == current) {
                    definitions.remove(i);
                    break;
                }
            }
            if (definitions.isEmpty()) {
                IN_PROGRESS.remove(name);
            }
        }
    }

    /** Keeps the defining loader of name (dotted) from now on; null does nothing. */
    public static void addWatch(String name) {
        if (name == null) {
            return;
        }
        synchronized (LOCK) {
            WATCHED.add(name);
            List<Definition> definitions = IN_PROGRESS.get(name);
            if (definitions != null && !definitions.isEmpty()) {
                WATCHED_DEFINERS.put(name, definitions.get(definitions.size() - 1).loader);
            }
        }
    }

    /** The loader defining (or, for a watched name, that last defined) name. */
    public static ClassLoader getDefiningClassLoader(String name) {
        if (name == null) {
            return null;
        }
        Object loader = null;
        synchronized (LOCK) {
            List<Definition> definitions = IN_PROGRESS.get(name);
            if (definitions != null && !definitions.isEmpty()) {
                Thread current = Thread.currentThread();
                loader = definitions.get(definitions.size() - 1).loader;
                for (int i = definitions.size() - 1; i >= 0; i--) {
                    if (definitions.get(i).thread == current) {
                        loader = definitions.get(i).loader;
                        break;
                    }
                }
            } else {
                loader = WATCHED_DEFINERS.get(name);
            }
        }
        return loader instanceof ClassLoader ? (ClassLoader) loader : null;
    }
}
