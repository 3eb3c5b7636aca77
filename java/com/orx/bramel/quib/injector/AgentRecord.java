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
    /** What this agent's Instrumentation supports (what it asked for, of what the JVM granted). */
    final boolean canRedefine;
    final boolean canRetransform;
    final boolean canSetNativeMethodPrefix;
    /** Set by the chain: the key of this record's reentrancy guard. */
    int guardKey;
    /** The chain that holds this record, told of every change of its transformers. */
    private final TransformerChain chain;

    volatile Entry[] entries = NONE;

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
            entries = grown;
            chain.transformersChanged(this, false);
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
            entries = shrunk;
            chain.transformersChanged(this, current[at].nativeMethodPrefix != null);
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
            chain.transformersChanged(this, true);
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
        for (Entry entry : entries) {
            if (entry.retransformable == retransformable) {
                return true;
            }
        }
        return false;
    }

    /** One line for an agent, and one per transformer, of what they did since statistics were enabled. */
    void addStatisticsLines(List<String> lines) {
        if (agent) {
            long offeredCount = offered.get();
            long changedCount = changed.get();
            lines.add(String.format(Locale.ROOT, "agent %s was offered %d %s and changed %d.", name, offeredCount,
                    offeredCount == 1 ? "class" : "classes", changedCount));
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
