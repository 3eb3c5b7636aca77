package testhooks;

/**
 * A hook whose answer depends on the class name's last part: "Same" returns
 * an identical copy, "Null" returns null, "Throw" throws (after 5 ms, so that
 * the call is timed), "Slow" returns new bytes after 5 ms; any other class
 * gets the bytes {1, 2, 3}.
 */
public class ReplacingHook {
    public static int instances;

    public ReplacingHook() {
        instances++;
    }

    public byte[] probeClass(String className, byte[] bytes) throws Exception {
        String last = className.substring(className.lastIndexOf('.') + 1);
        if (last.equals("Same")) {
            return bytes.clone();
        }
        if (last.equals("Null")) {
            return null;
        }
        if (last.equals("Throw")) {
            Thread.sleep(5);
            throw new IllegalStateException("hook refuses " + className);
        }
        if (last.equals("Slow")) {
            Thread.sleep(5);
        }
        return new byte[] {1, 2, 3};
    }
}
