package testhooks;

import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;

/** Changes the constant "ORIGINAL" of greet.Greeter into "REPLACED". */
public class GreetingTransformer implements ClassFileTransformer {
    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        if (!"greet/Greeter".equals(className)) {
            return null;
        }
        byte[] from = "ORIGINAL".getBytes();
        byte[] to = "REPLACED".getBytes();
        byte[] result = bytes.clone();
        for (int i = 0; i + from.length <= result.length; i++) {
            boolean match = true;
            for (int k = 0; k < from.length && match; k++) {
                match = result[i + k] == from[k];
            }
            if (match) {
                System.arraycopy(to, 0, result, i, to.length);
            }
        }
        return result;
    }
}
