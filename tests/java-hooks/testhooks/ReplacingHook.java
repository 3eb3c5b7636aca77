package testhooks;

/**
 * A hook whose answer depends on the class name's last part: "Same" returns
 * an identical copy, "Null" returns null, "Throw" throws (after 5 ms, so that
 * the call is timed), "Slow" answers after 5 ms; "Garbage", "Cut", "Old" and
 * "Other" answer with bytes that are no class, a class cut short, a class of
 * version 44 and a class of another name. Any other class gets its own bytes
 * with minor_version 3: a changed class of the same name.
 */
public class ReplacingHook {
    public static int instances;

    public ReplacingHook() {
        instances++;
    }

    public byte[] probeClass(String className, byte[] bytes) throws Exception {
        String last = className.substring(className.lastIndexOf('.') + 1);
        byte[] answer = bytes.clone();
        if (last.equals("Same")) {
            return answer;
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
        if (last.equals("Garbage")) {
            return new byte[] {1, 2, 3};
        }
        if (last.equals("Cut")) {
            return java.util.Arrays.copyOf(bytes, 12);
        }
        if (last.equals("Old")) {
            answer[7] = 44;
            return answer;
        }
        if (last.equals("Other")) {
            // The name's first letter in the class bytes: another class.
            for (int i = answer.length - 5; i >= 0; i--) {
                if (answer[i] == 'O' && answer[i + 1] == 't') {
                    answer[i] = 'X';
                    break;
                }
            }
            return answer;
        }
        answer[5] = 3;
        return answer;
    }
}
