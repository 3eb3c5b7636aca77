package com.orx.bramel.quib.injector;

import java.lang.instrument.ClassFileTransformer;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicLong;

/**
 * One agent of the default hook, as the JDK keeps one per agent jar: its own
 * transformers, in the order added, and what its Instrumentation supports.
 * The named transformers of the hook form one more such record. A record sees
 * and changes only its own transformers; the chain runs every record's, each
 * record behind its own reentrancy guard (see {@link TransformerChain}).
 */
final class AgentRecord {
    /** One transformer, with what statistics count of it. */
    static final class Entry {
        final ClassFileTransformer transformer;
        final boolean retransformable;
        volatile String nativeMethodPrefix;
        final AtomicLong changed = new AtomicLong();
        final AtomicLong nanos = new AtomicLong();
        final AtomicLong thrown = new AtomicLong();
        /** Every throw, counted whether or not statistics are on, for the folded lines. */
        final AtomicLong failures = new AtomicLong();

        Entry(ClassFileTransformer transformer, boolean retransformable) {
            this.transformer = transformer;
            this.retransformable = retransformable;
        }
    }

    private static final Entry[] NONE = new Entry[0];

    /** The agent jar as its line names it, or what the record is, for messages. */
    final String name;
    /** An agent jar's record (the agents' filters decide what it sees), or the named transformers'. */
    final boolean agent;
    /** What statistics count of the agent: classes offered to it, and changed by it. */
    final AtomicLong offered = new AtomicLong();
    final AtomicLong changed = new AtomicLong();
    /** Classes it asked to retransform or redefine that the agents' filters keep from it. */
    private final AtomicLong kept = new AtomicLong();
    /** At most this many of them are named in the line. */
    private static final int KEPT_NAMED = 3;
    /** What this agent's Instrumentation supports (what it asked for, of what the JVM granted). */
    final boolean canRedefine;
    final boolean canRetransform;
    final boolean canSetNativeMethodPrefix;
    /** Set by the chain: the key of this record's reentrancy guard. */
    int guardKey;
    /** The chain that holds this record, told of every change of its transformers. */
    private final TransformerChain chain;

    volatile Entry[] entries = NONE;
    // Which kinds of transformers entries holds, kept with it: the chain asks
    // for every class.
    private volatile boolean retransformableOnes;
    private volatile boolean otherOnes;

    AgentRecord(TransformerChain chain, String name, boolean agent, boolean canRedefine, boolean canRetransform,
            boolean canSetNativeMethodPrefix) {
        this.chain = chain;
        this.name = name;
        this.agent = agent;
        this.canRedefine = canRedefine;
        this.canRetransform = canRetransform;
        this.canSetNativeMethodPrefix = canSetNativeMethodPrefix;
    }

    void add(ClassFileTransformer transformer, boolean retransformable) {
        synchronized (chain) {
            Entry[] grown = Arrays.copyOf(entries, entries.length + 1);
            grown[entries.length] = new Entry(transformer, retransformable);
            setEntries(grown);
            chain.transformersChanged(false);
        }
    }

    /**
     * Removes this transformer, as the JDK does: of the transformers that
     * cannot retransform if it is among them, else of the retransformable
     * ones, the one added last; whether there was one.
     */
    boolean remove(ClassFileTransformer transformer) {
        synchronized (chain) {
            Entry[] current = entries;
            int at = find(current, transformer, true);
            if (at < 0) {
                return false;
            }
            Entry[] shrunk = new Entry[current.length - 1];
            System.arraycopy(current, 0, shrunk, 0, at);
            System.arraycopy(current, at + 1, shrunk, at, current.length - at - 1);
            setEntries(shrunk);
            chain.transformersChanged(current[at].nativeMethodPrefix != null);
            return true;
        }
    }

    /**
     * Sets the native method prefix of this transformer, as the JDK does: of
     * the transformers that cannot retransform if it is among them, else of
     * the retransformable ones, the one added first; false when this record
     * has no such transformer.
     */
    boolean setNativeMethodPrefix(ClassFileTransformer transformer, String prefix) {
        synchronized (chain) {
            Entry[] current = entries;
            int at = find(current, transformer, false);
            if (at < 0) {
                return false;
            }
            current[at].nativeMethodPrefix = prefix == null || prefix.isEmpty() ? null : prefix;
            chain.transformersChanged(true);
            return true;
        }
    }

    // The index of the transformer among those that cannot retransform, else
    // among the retransformable ones: the one added last or first; -1 if none.
    private static int find(Entry[] current, ClassFileTransformer transformer, boolean last) {
        for (boolean retransformable : new boolean[] {false, true}) {
            for (int n = 0; n < current.length; n++) {
                int i = last ? current.length - 1 - n : n;
                if (current[i].transformer == transformer && current[i].retransformable == retransformable) {
                    return i;
                }
            }
        }
        return -1;
    }

    /** Adds the native method prefixes of this record's transformers of one kind, in their order. */
    void addNativeMethodPrefixes(boolean retransformable, List<String> prefixes) {
        for (Entry entry : entries) {
            if (entry.retransformable == retransformable && entry.nativeMethodPrefix != null) {
                prefixes.add(entry.nativeMethodPrefix);
            }
        }
    }

    boolean hasTransformers(boolean retransformable) {
        return retransformable ? retransformableOnes : otherOnes;
    }

    // Sets entries and the kinds it holds; under the chain's lock.
    private void setEntries(Entry[] changed) {
        boolean retransformable = false;
        boolean other = false;
        for (Entry entry : changed) {
            retransformable |= entry.retransformable;
            other |= !entry.retransformable;
        }
        retransformableOnes = retransformable;
        otherOnes = other;
        entries = changed;
    }

    /**
     * Says, the first time, that this agent asked to retransform or redefine
     * (verb) classes that the agents' filters keep from it (names, dotted):
     * how many, the first few, and the key that lets them through. Later
     * ones are counted, for the statistics.
     */
    void reportKept(String verb, String[] names) {
        if (names == null || names.length == 0) {
            return;
        }
        if (kept.getAndAdd(names.length) > 0) {
            return;
        }
        StringBuilder first = new StringBuilder();
        for (int i = 0; i < names.length && i < KEPT_NAMED; i++) {
            first.append(i > 0 ? ", " : "").append(names[i]);
        }
        if (names.length > KEPT_NAMED) {
            first.append(", ...");
        }
        HookLog.say("quib: the agent jar " + name + " asked to " + verb
                + " " + names.length + (names.length == 1 ? " class" : " classes")
                + " that the agents' filters keep from it (" + first + "); they reach none of its transformers: "
                + "a line com.orx.bramel.quib.jvmpi.agentInclude=<prefix> lets them through");
    }

    /** One line for an agent, and one per transformer, of what they did since statistics were enabled. */
    void addStatisticsLines(List<String> lines) {
        if (agent) {
            long offeredCount = offered.get();
            long changedCount = changed.get();
            long keptCount = kept.get();
            lines.add(String.format(Locale.ROOT, "agent %s was offered %d %s and changed %d%s.", name, offeredCount,
                    offeredCount == 1 ? "class" : "classes", changedCount, keptCount == 0 ? ""
                            : "; the agents' filters kept from it " + keptCount + " it asked for"));
        }
        for (Entry entry : entries) {
            long changedCount = entry.changed.get();
            long throwCount = entry.thrown.get();
            lines.add(String.format(Locale.ROOT,
                    "transformer %s changed %d %s in %.1f ms and threw %d %s.",
                    entry.transformer.getClass().getName(), changedCount, changedCount == 1 ? "class" : "classes",
                    entry.nanos.get() / 1e6, throwCount, throwCount == 1 ? "time" : "times"));
        }
    }
}
