package testhooks;

import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Counts, per class name, how often it is offered (system property object
 * "quib.counts"), and how many instances of it exist ("quib.transformers").
 * Returns a copy of the bytes, so that every class counts as changed.
 */
public class CountingTransformer implements ClassFileTransformer {
    private static final ConcurrentHashMap<String, Integer> COUNTS = new ConcurrentHashMap<String, Integer>();
    private static final AtomicInteger INSTANCES = new AtomicInteger();

    public CountingTransformer() {
        System.getProperties().put("quib.counts", COUNTS);
        System.getProperties().put("quib.transformers", INSTANCES.incrementAndGet());
    }

    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        COUNTS.merge(className, 1, Integer::sum);
        return bytes.clone();
    }
}
