package testhooks;

import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Records every class it is offered (in the system property object
 * "quib.offered", a list) and changes the string constant "ORIGINAL" into
 * "REPLACED"; null for a class without it.
 */
public class ConstantTransformer implements ClassFileTransformer {
    @SuppressWarnings("unchecked")
    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        synchronized (ConstantTransformer.class) {
            Object offered = System.getProperties().get("quib.offered");
            if (offered == null) {
                offered = Collections.synchronizedList(new ArrayList<String>());
                System.getProperties().put("quib.offered", offered);
            }
            ((List<String>) offered).add(className);
        }
        byte[] from = "ORIGINAL".getBytes();
        byte[] to = "REPLACED".getBytes();
        byte[] result = bytes.clone();
        boolean changed = false;
        for (int i = 0; i + from.length <= result.length; i++) {
            boolean match = true;
            for (int k = 0; k < from.length && match; k++) {
                match = result[i + k] == from[k];
            }
            if (match) {
                System.arraycopy(to, 0, result, i, to.length);
                changed = true;
            }
        }
        return changed ? result : null;
    }
}
