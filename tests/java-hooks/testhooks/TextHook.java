package testhooks;

import java.nio.charset.StandardCharsets;

/**
 * A hook of one's own (not the default hook): "ORIGINAL" becomes "REPLACED"
 * in every class it is offered.
 */
public class TextHook {
    public byte[] probeClass(String className, byte[] bytes) {
        String text = new String(bytes, StandardCharsets.ISO_8859_1);
        return text.contains("ORIGINAL") ? text.replace("ORIGINAL", "REPLACED").getBytes(StandardCharsets.ISO_8859_1)
                                         : bytes;
    }
}
